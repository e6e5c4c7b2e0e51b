#pragma once
// A minimal stored job for storage tests: source "src", normal priority and
// sensitivity, every other field at its default.

#include "domain/model/job.h"

#include <string>

namespace vurn::testing {

inline domain::model::Job test_job(std::string id, std::string status = "queued", std::string kind = "event") {
  domain::model::Job job;
  job.id = std::move(id);
  job.source_id = "src";
  job.kind = std::move(kind);
  job.status = std::move(status);
  job.priority = "normal";
  job.sensitivity = "normal";
  return job;
}

}  // namespace vurn::testing
