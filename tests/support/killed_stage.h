#pragma once
// A staging folder claimed by a child process that is then killed with
// SIGKILL, as a killed installer leaves it: the stage and its unheld claim
// record. Returns the stage's path ("" when the claim failed).

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>

#include "platform/files/stage_claim.h"

namespace vurn::testing {

inline std::string stage_left_by_killed_run(const std::string& parent, std::string_view prefix,
                                            const std::string& target) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    auto claim = platform::claim_new_stage(parent, prefix, target);
    const std::string path = claim ? claim->path() : std::string();
    (void)!::write(ends[1], path.data(), path.size());
    ::close(ends[1]);
    ::raise(SIGKILL);
    ::_exit(1);
  }
  ::close(ends[1]);
  std::string path;
  char block[512];
  for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) > 0;) path.append(block, static_cast<std::size_t>(got));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return path;
}

}  // namespace vurn::testing
