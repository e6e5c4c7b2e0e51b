#include "storage/database/replay_fence/replay_fence.h"

#include <string>
#include <string_view>
#include <utility>

#include "domain/uuid_text.h"
#include "platform/private_files/private_file.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/replay_fence/fence_triggers.h"

namespace vurn::storage::replay_fence {

namespace {

// Optional '+', then at least one digit and nothing else, within 64 bits.
std::optional<std::uint64_t> parse_revision(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kNoRevision - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::filesystem::path fence_path(const std::filesystem::path& data_dir) { return data_dir / kFenceFile; }

// The file's bytes as read, beside what they decode to.
struct FenceFile {
  std::string bytes;
  Watermark watermark;
};

Result<std::optional<FenceFile>> read_fence_file(const std::filesystem::path& data_dir) {
  auto bytes = platform::read_private_file_in(fence_path(data_dir).string(), kFenceFileBound);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<FenceFile>();
  auto watermark = decode_watermark(**bytes);
  if (!watermark) return fail("Recovery required: invalid replay fence");
  return std::optional<FenceFile>(FenceFile{std::move(**bytes), std::move(*watermark)});
}

// The first row's text; the statement is reset on every path.
Result<std::string> read_text(sqlite::Connection& connection, std::optional<sqlite::Statement>& statement,
                              std::string_view sql) {
  if (!statement) {
    auto prepared = connection.prepare(sql);
    if (!prepared) return std::unexpected(prepared.error());
    statement.emplace(std::move(*prepared));
  }
  auto row = statement->step();
  Result<std::string> out = !row    ? Result<std::string>(std::unexpected(row.error()))
                            : !*row ? Result<std::string>(fail(Error::not_found(sqlite::kNoRowsText)))
                                    : statement->get<std::string>(0);
  statement->reset();
  return out;
}

// The write that checks the file first: it reads the file, refuses one that
// names another database or a revision above `database`, and replaces what it
// read; then holds the file's directory open for the writes after it.
Result<void> write_checked(ReplayFenceState& fence, const Watermark& database, const std::string& content) {
  auto file = read_fence_file(fence.data_dir);
  if (!file) return std::unexpected(file.error());
  std::optional<std::string> current;
  if (*file) {
    const Watermark& acknowledged_file = (*file)->watermark;
    if (acknowledged_file.database_id != database.database_id || acknowledged_file.revision > database.revision) {
      return fail("Recovery required: replay fence cannot move backwards");
    }
    current = std::move((*file)->bytes);
  }
  // Writes only when the file still holds what was just read.
  if (auto written = platform::write_private_file(fence_path(fence.data_dir).string(), content, current); !written) {
    return written;
  }
  auto opened = platform::PrivateDirectory::open(fence_path(fence.data_dir).parent_path().string());
  if (!opened) return std::unexpected(opened.error());
  // The write above has just removed what crashed writes left there.
  fence.control_dir = std::make_shared<const platform::PrivateDirectory>(std::move(*opened));
  return {};
}

// The held directory's write of `content`: the staged file, which holds it,
// else a write of its own. False on any refusal.
bool replace_held(ReplayFenceState& fence, const std::string& content, std::optional<StagedFence> staged) {
  std::optional<platform::PlacedFile> last = std::exchange(fence.placed, std::nullopt);
  if (!staged) return fence.control_dir->replace(kFenceFileName, content, fence.written).has_value();
  // Over the file the last staged write placed, that file is read through
  // the descriptor kept from then.
  auto placement =
      last ? fence.control_dir->publish(std::move(staged->file), kFenceFileName, std::move(*last), fence.written)
           : fence.control_dir->publish(std::move(staged->file), kFenceFileName, fence.written);
  if (!placement) return false;
  fence.placed.emplace(std::move(placement->placed));
  fence.replaced = std::move(placement->replaced);
  return true;
}

// The advance without its failed-flag bookkeeping.
Result<void> move_fence(ReplayFenceState& fence, sqlite::Connection& connection, WatermarkQueries& queries,
                        std::optional<StagedFence> staged) {
  auto database = staged ? Result<Watermark>(staged->stage.watermark) : queries.read(connection);
  if (!database) return std::unexpected(database.error());
  const std::uint64_t revision = database->revision;
  const std::uint64_t acknowledged = fence.acknowledged_revision.load();
  if (acknowledged != kNoRevision) {
    if (revision < acknowledged) return fail("Recovery required: database revision moved backwards");
    if (revision == acknowledged) return {};
  }
  std::string content = staged ? staged->stage.content : encode_watermark(*database);
  // While the file holds what this process wrote last (for a revision at or
  // below this one) it need not be read and checked again. Any refusal (the
  // file or its directory changed behind the service) falls back to the
  // checked write, which opens the directory anew.
  const bool replaced = fence.control_dir && fence.written && replace_held(fence, content, std::move(staged));
  if (!replaced) {
    fence.control_dir.reset();
    fence.written.reset();
    fence.placed.reset();
    if (auto written = write_checked(fence, *database, content); !written) return written;
  }
  fence.written = std::move(content);
  fence.acknowledged_revision.exchange(revision);
  return {};
}

}  // namespace

Result<void> install_replay_fence(sqlite::Connection& connection) {
  auto id = platform::random_uuid_v4();
  if (!id || !connection.execute("INSERT OR IGNORE INTO meta VALUES('service_database_id',?1)", *id)) {
    return fail("Cannot initialize database identity");
  }
  if (!connection.execute_batch("INSERT OR IGNORE INTO meta VALUES('service_durable_revision','0')")) {
    return fail("Cannot initialize durable revision");
  }
  return install_replay_fence_triggers(connection);
}

Result<Watermark> read_database_watermark(sqlite::Connection& connection) {
  WatermarkQueries queries;
  return queries.read(connection);
}

Result<Watermark> WatermarkQueries::read(sqlite::Connection& connection) {
  auto id = read_text(connection, identity_, "SELECT value FROM meta WHERE key='service_database_id'");
  if (!id) return fail("Recovery required: database identity is missing");
  if (!domain::is_uuid_text(*id)) return fail("Recovery required: database identity is invalid");
  auto text = read_text(connection, revision_, "SELECT value FROM meta WHERE key='service_durable_revision'");
  if (!text) return fail("Recovery required: database revision is missing");
  auto revision = parse_revision(*text);
  if (!revision) return fail("Recovery required: database revision is invalid");
  return Watermark{kWatermarkSchema, std::move(*id), *revision};
}

Result<std::optional<Watermark>> read_replay_fence(const std::filesystem::path& data_dir) {
  auto file = read_fence_file(data_dir);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::optional<Watermark>();
  return std::optional<Watermark>(std::move((*file)->watermark));
}

Result<Watermark> verify_replay_fence(sqlite::Connection& connection, const std::filesystem::path& data_dir) {
  auto database = read_database_watermark(connection);
  if (!database) return database;
  auto file = read_replay_fence(data_dir);
  if (!file) return std::unexpected(file.error());
  if (!*file) return fail("Recovery required: replay fence is missing");
  const Watermark& acknowledged = **file;
  if (acknowledged.schema != kWatermarkSchema || acknowledged.database_id != database->database_id ||
      database->revision < acknowledged.revision) {
    return fail("Recovery required: database is older than its acknowledged replay fence");
  }
  return database;
}

Result<void> advance_replay_fence(ReplayFenceState& fence, sqlite::Connection& connection) {
  WatermarkQueries queries;
  return advance_replay_fence(fence, connection, queries);
}

Result<void> advance_replay_fence(ReplayFenceState& fence, sqlite::Connection& connection,
                                  WatermarkQueries& queries) {
  return advance_replay_fence(fence, connection, queries, std::nullopt);
}

Result<void> advance_replay_fence(ReplayFenceState& fence, sqlite::Connection& connection,
                                  WatermarkQueries& queries, std::optional<StagedFence> staged) {
  if (fence.failed.load()) return fail("Recovery required: replay checkpoint failed");
  auto moved = move_fence(fence, connection, queries, std::move(staged));
  if (!moved) fence.failed.exchange(true);
  return moved;
}

Result<std::optional<FenceStage>> fence_content_to_stage(ReplayFenceState& fence, sqlite::Connection& connection,
                                                         WatermarkQueries& queries) {
  if (fence.failed.load() || !fence.control_dir || !fence.written) return std::optional<FenceStage>();
  auto database = queries.read(connection);
  if (!database) return std::unexpected(database.error());
  const std::uint64_t acknowledged = fence.acknowledged_revision.load();
  if (acknowledged != kNoRevision && database->revision <= acknowledged) return std::optional<FenceStage>();
  std::string content = encode_watermark(*database);
  return std::optional<FenceStage>(FenceStage{std::move(*database), std::move(content)});
}

Result<void> start_replay_fence(sqlite::Connection& connection,
                                runtime::Guarded<std::shared_ptr<ReplayFenceState>>& slot,
                                const std::filesystem::path& data_dir) {
  if (auto verified = verify_replay_fence(connection, data_dir); !verified) {
    return std::unexpected(verified.error());
  }
  if (auto installed = install_replay_fence(connection); !installed) return installed;
  auto state = std::make_shared<ReplayFenceState>(data_dir);
  auto access = slot.lock();
  if (!access) return fail("Replay checkpoint unavailable");
  **access = std::move(state);
  return {};
}

}  // namespace vurn::storage::replay_fence
