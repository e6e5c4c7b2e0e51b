#pragma once
// A valid production binding with fixed identities, for the checks that
// only production owners reach (launcher entries).

#include <string>

#include "domain/installation/binding.h"

namespace vurn::testing {

inline domain::installation::Binding production_binding(const std::string& user_sid, const std::string& data_dir,
                                                        const std::string& package) {
  domain::installation::Binding b;
  b.schema = 1;
  b.installation_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  b.phase = "ready";
  b.user_sid = user_sid;
  b.data_dir = data_dir;
  b.package = package;
  b.database_id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  b.build_id = "v0.1.0";
  b.version = "0.1.0";
  b.manifest_sha256 = std::string(64, 'a');
  b.catalog_sha256 = std::string(64, 'b');
  b.signer_sha256 = std::string(64, 'c');
  b.supervised = true;
  b.workers = true;
  return b;
}

}  // namespace vurn::testing
