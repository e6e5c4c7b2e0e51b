#pragma once
// StageClaim: a staging folder "<prefix><uuid>" beside its target, claimed
// by the record "<prefix><uuid>.claim" in the same folder, which names the
// target and stays locked (flock) while the run that made the stage lives.
// A record that no one holds and that names the same target was left by a
// run that died (kill -9, power loss); the next run for that target removes
// that stage and its record. A stage without a record, or one claimed for
// another target or by a live run, is never touched. Move-only; one owner.
// Blocking; any thread.

#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/files/unique_fd.h"

namespace vurn::platform {

inline constexpr std::string_view kStageClaimSuffix = ".claim";

class StageClaim {
 public:
  StageClaim(std::string stage, std::string record, UniqueFd lock)
      : stage_(std::move(stage)), record_(std::move(record)), lock_(std::move(lock)) {}
  StageClaim(StageClaim&& other) noexcept;
  StageClaim& operator=(StageClaim&&) = delete;
  StageClaim(const StageClaim&) = delete;
  StageClaim& operator=(const StageClaim&) = delete;
  // Removes the record: a stage still in place is then kept as it is.
  ~StageClaim();

  // The stage folder (parent, "/", prefix and UUID).
  const std::string& path() const { return stage_; }

 private:
  std::string stage_;
  std::string record_;
  UniqueFd lock_;
};

// Writes and locks the record for `target`, then creates the private, empty
// stage folder in `parent` (the target's parent).
Result<StageClaim> claim_new_stage(std::string_view parent, std::string_view prefix, std::string_view target);

// Removes every stage of `prefix` in `parent` whose record names `target`
// and is held by no one, then the record. A stage that cannot be removed
// keeps its record; the first such failure is returned.
Result<void> remove_stale_stages(std::string_view parent, std::string_view prefix, std::string_view target);

}  // namespace vurn::platform
