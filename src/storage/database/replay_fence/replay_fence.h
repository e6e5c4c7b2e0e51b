#pragma once
// The replay fence: notices that the database file is not the one the service
// last worked with (an older copy, another installation's file, a restore).
// Inside the database an identity and a durable revision in meta, raised by
// triggers; outside it "control/replay-fence.json" with the identity and the
// last revision the service acknowledged; in memory the ReplayFenceState that
// every Database clone reaches through its fence slot.
//
// Every function here runs on the database thread with the open connection.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include "domain/error.h"
#include "platform/private_files/private_file.h"
#include "runtime/guarded.h"
#include "storage/database/replay_fence/watermark.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::replay_fence {

// No revision acknowledged yet.
inline constexpr std::uint64_t kNoRevision = std::numeric_limits<std::uint64_t>::max();

// One per running service. `failed` and `acknowledged_revision` are written
// on the database thread under the fence slot's lock and may be read without
// it; once failed, the fence stays failed for the life of the process.
// `control_dir`, `written`, `placed` and `replaced` belong to the advance
// (database thread only): the fence file's directory, held open from the
// first write on (shared, so that the fence's stager can keep a spare
// temporary file in it across a reset), the bytes this process last wrote to the file, the file
// its last staged write put in place (kept open, so that the next one
// checks it without reading it back) and the file that write replaced,
// still open: closing it frees it on disk, which the database thread leaves
// for after the answers (see FenceStager::retire).
struct ReplayFenceState {
  explicit ReplayFenceState(std::filesystem::path dir) : data_dir(std::move(dir)) {}

  std::filesystem::path data_dir;
  std::atomic<std::uint64_t> acknowledged_revision{kNoRevision};
  std::atomic<bool> failed{false};
  std::shared_ptr<const platform::PrivateDirectory> control_dir;
  std::optional<std::string> written;
  std::optional<platform::PlacedFile> placed;
  platform::UniqueFd replaced;
};

// Creates meta 'service_database_id' (a new random UUID) and
// 'service_durable_revision' ('0') when missing, then the triggers.
[[nodiscard]] Result<void> install_replay_fence(sqlite::Connection& connection);

// The watermark the database itself holds: its identity text as stored and
// its durable revision.
[[nodiscard]] Result<Watermark> read_database_watermark(sqlite::Connection& connection);

// The same two meta reads with statements prepared once, for a caller that
// reads the watermark after every batch of jobs. Each read resets its
// statements, so no read transaction stays open. Must not outlive the
// connection it first reads on.
class WatermarkQueries {
 public:
  [[nodiscard]] Result<Watermark> read(sqlite::Connection& connection);

 private:
  std::optional<sqlite::Statement> identity_;
  std::optional<sqlite::Statement> revision_;
};

// The fence file's watermark; absent when the file does not exist.
[[nodiscard]] Result<std::optional<Watermark>> read_replay_fence(const std::filesystem::path& data_dir);

// The database watermark, when the fence file exists and the database is the
// one it names, at or past its revision.
[[nodiscard]] Result<Watermark> verify_replay_fence(sqlite::Connection& connection,
                                                    const std::filesystem::path& data_dir);

// Brings the fence file up to the database's durable revision; the file is
// written only when the revision moved past the acknowledged one. The first
// write reads the file and checks it (another database's file, or one ahead
// of the database, is refused); later writes replace it in the held directory
// when it still holds what this process last wrote, and otherwise (removed or
// changed behind the service) read and check it again as the first write
// does. Every failure marks the fence failed.
[[nodiscard]] Result<void> advance_replay_fence(ReplayFenceState& fence, sqlite::Connection& connection);
[[nodiscard]] Result<void> advance_replay_fence(ReplayFenceState& fence, sqlite::Connection& connection,
                                                WatermarkQueries& queries);

// The fence's next write: the database watermark it covers, encoded.
struct FenceStage {
  Watermark watermark;
  std::string content;
};

// A fence write made ready ahead of its advance: the content, already in a
// flushed temporary file of the held directory (see fence_content_to_stage).
struct StagedFence {
  FenceStage stage;
  platform::StagedFile file;
};

// What the next advance will write through the held directory, when it writes
// there at all: the fence has not failed, its directory is held, and the
// database revision moved past the acknowledged one. Reads the watermark and
// changes nothing; the content may then be staged on another thread while
// the log is flushed.
[[nodiscard]] Result<std::optional<FenceStage>> fence_content_to_stage(ReplayFenceState& fence,
                                                                       sqlite::Connection& connection,
                                                                       WatermarkQueries& queries);

// advance_replay_fence for the watermark `staged` was read at (nothing was
// written on the connection since), putting `staged` in place; a staged
// file it does not use is removed. Other connections' later commits are
// covered by the next advance.
[[nodiscard]] Result<void> advance_replay_fence(ReplayFenceState& fence, sqlite::Connection& connection,
                                                WatermarkQueries& queries, std::optional<StagedFence> staged);

// The start-up job's body: verifies the fence, installs the triggers and puts
// a fresh state into the slot. The job frame's closing advance then writes the
// file, since nothing is acknowledged yet.
[[nodiscard]] Result<void> start_replay_fence(sqlite::Connection& connection,
                                              runtime::Guarded<std::shared_ptr<ReplayFenceState>>& slot,
                                              const std::filesystem::path& data_dir);

}  // namespace vurn::storage::replay_fence
