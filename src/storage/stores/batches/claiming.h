#pragma once
// Taking a due external batch and merging it into one job: the claim moves
// the first batch that may still be processed to "processing" under a fresh
// token (dropping on the way those that can no longer be), and the merge,
// only under that token, writes the merged "webhook_batch" job, queues its
// "message.received" dispatches and closes the batch. One transaction each.

#include "domain/error.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_external_batches {

inline constexpr const char* kMergedTitleSuffix = "等待整理";
inline constexpr const char* kRecoveredBatchNote = "上次合并处理中断，消息已保留，等待重新整理";
inline constexpr const char* kChangedSourceBatchNote = "来源设置已更改，未采用 AI 结果，未播报原文，等待重新整理";
inline constexpr const char* kDisabledSourceWaitReason = "来源已停用，消息已保留";

struct ClaimedBatch {
  std::string batch_id;
  std::string claim;
  domain::model::Source source;  // as stored now, not the batch's copy
  bool summarize = false;        // source and its summaries on, and not recovering
  bool recovering = false;       // an earlier merge was cut short by a stop
};

struct BatchMergeRequest {
  std::string batch_id;
  std::string claim;
  std::string source_id;
  bool summarize = false;
  bool recovering = false;

  static BatchMergeRequest from(const ClaimedBatch& claimed) {
    return {claimed.batch_id, claimed.claim, claimed.source.id, claimed.summarize, claimed.recovering};
  }
};

[[nodiscard]] Result<std::optional<ClaimedBatch>> claim_external_batch_at(sqlite::Connection& connection,
                                                                          std::int64_t now);
[[nodiscard]] Result<std::optional<domain::model::Job>> merge_external_batch_at(sqlite::Connection& connection,
                                                                                const BatchMergeRequest& request,
                                                                                std::int64_t now);

// `now` is the caller's time; the merge reads the clock on the database thread.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<ClaimedBatch>>> claim_external_batch(const Database& db,
                                                                                               std::int64_t now);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<domain::model::Job>>> merge_external_batch(
    const Database& db, BatchMergeRequest request);

}  // namespace vurn::storage::db_external_batches
