#pragma once
// What the automation check needs to know of a script path, with symbolic
// links followed.

#include <string>

namespace vurn::platform {

struct ScriptFileFacts {
  bool exists = false;     // its metadata can be read
  bool directory = false;  // a folder, or a link to one
  bool regular = false;
  bool user_executable = false;  // the user may execute it
};

ScriptFileFacts script_file_facts(const std::string& path);

}  // namespace vurn::platform
