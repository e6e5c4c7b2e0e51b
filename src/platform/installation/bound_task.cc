/*
 * Writes, recognises and runs a pair of systemd user units for one bound installation: the service
 * itself and a log-in unit that goes ahead of it. A binding becomes a TaskSpec, the spec becomes
 * unit text, and the same spec later checks the file on disk, so the writers and the verifiers
 * must agree on the form. The operations that start a unit or change its login start first repair
 * an older form, then require the verified pair, and only then act through the user manager. If
 * the manager is offline, the verified definition is launched directly as a child process instead.
 * Unit files are read afresh on each call; nothing is cached between calls.
 */
#include "platform/installation/bound_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "domain/installation/binding.h"
#include "domain/text/utf8.h"
#include "platform/files/local_data_home.h"
#include "platform/files/unique_fd.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/launch_metadata.h"
#include "platform/installation/package_files.h"
#include "platform/private_files/private_file.h"

namespace vurn::platform::installation {
namespace {

// Largest unit file in bytes that is still accepted: 32768 bytes pass, one more is refused.
constexpr std::size_t kUnitBound = 32768;
constexpr const char* kOperationFailed = "Windows task operation failed; ownership/state is unconfirmed";
constexpr const char* kContentChanged = "Task executable/arguments/data path changed; not run or modified";

// User-unit folders that start a unit for every user.
constexpr std::array<std::string_view, 6> kSystemUserUnitDirs = {
    "/etc/systemd/user",     "/run/systemd/user",       "/usr/local/lib/systemd/user",
    "/usr/local/share/systemd/user", "/usr/lib/systemd/user", "/usr/share/systemd/user"};

// The keys a bound unit holds, by section.
struct Key {
  // Both views point at string literals, so a Key can be copied freely and kept in constexpr
  // tables.
  std::string_view section;
  std::string_view name;
};
// This list must hold each key that bound_unit_text writes. verify_unit refuses a key or section
// outside it, so a key added to the text but not here makes a freshly written unit fail its own
// check.
constexpr std::array<Key, 13> kUnitKeys = {{
    {"Unit", "X-VURN-Marker"},
    {"Unit", "PartOf"},
    {"Unit", "After"},
    {"Unit", "StartLimitBurst"},
    {"Unit", "StartLimitIntervalSec"},
    {"Service", "Type"},
    {"Service", "ExecStart"},
    {"Service", "WorkingDirectory"},
    {"Service", "Environment"},
    {"Service", "Restart"},
    {"Service", "RestartSec"},
    {"Service", "RuntimeMaxSec"},
    {"Install", "WantedBy"},
}};
// Supervision: three restarts a minute apart, no run-time limit.
constexpr std::array<std::pair<Key, std::string_view>, 6> kSupervision = {{
    {{"Service", "Type"}, "exec"},
    {{"Service", "Restart"}, "on-failure"},
    {{"Service", "RestartSec"}, "60"},
    {{"Unit", "StartLimitBurst"}, "4"},
    {{"Unit", "StartLimitIntervalSec"}, "600"},
    {{"Service", "RuntimeMaxSec"}, "infinity"},
}};

// The graphical session: started once the desktop has exported its display
// variables to the user manager, stopped with it.
constexpr std::string_view kLoginTarget = "graphical-session.target";
// verify_unit requires each of these keys once, with kLoginTarget as its whole value. WantedBy is
// checked apart from them, because it is counted as a trigger.
constexpr std::array<Key, 2> kSessionBinding = {{{"Unit", "PartOf"}, {"Unit", "After"}}};

// Owns its strings, so entries outlive the text they were parsed from. A key that occurs twice
// gives two entries, in file order, which lets the checks notice duplicates.
struct Entry {
  std::string section;
  std::string key;
  std::string value;
};

std::string joined(std::string path, std::string_view name) {
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// Text made only of blanks gives an empty view. Otherwise the result points into the argument: for
// "  ab " first is 2 and last is 3, so two characters from position 2 are returned.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The unit's lines as entries; a line this form never writes (a
// continuation, a line outside a section or without "=") fails.
Result<std::vector<Entry>> parse_unit(std::string_view text) {
  std::vector<Entry> entries;
  std::string section;
  bool in_section = false;
  while (!text.empty()) {
    // On a last line without a newline, end is npos: substr then takes the whole rest, and text
    // becomes empty to finish the loop.
    const std::size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // systemd joins a line ending in a backslash with the next one. Read line by line, such a unit
    // would mean something else here than it does to the manager, so it is refused.
    if (line.ends_with('\\')) return fail(kContentChanged);
    if (line.front() == '[') {
      if (!line.ends_with(']')) return fail(kContentChanged);
      section = std::string(line.substr(1, line.size() - 2));
      in_section = true;
      continue;
    }
    // The first "=" splits the line, so values may hold more of them: Environment="A=/b" gives the
    // key Environment and the value "A=/b" with its quotes.
    const std::size_t equals = line.find('=');
    if (!in_section || equals == std::string_view::npos) return fail(kContentChanged);
    entries.push_back({section, std::string(trimmed(line.substr(0, equals))),
                       std::string(trimmed(line.substr(equals + 1)))});
  }
  return entries;
}

// The pointers refer to elements of the vector passed in and stay valid only while it lives
// unchanged. Section and key are compared exactly, with regard to case.
std::vector<const Entry*> entries_of(const std::vector<Entry>& entries, std::string_view section,
                                     std::string_view key) {
  std::vector<const Entry*> found;
  for (const Entry& e : entries) {
    if (e.section == section && e.key == key) found.push_back(&e);
  }
  return found;
}

// A key given twice fails even when both values are right, because systemd may add up or override
// repeated settings. An absent key fails too.
bool one_value(const std::vector<Entry>& entries, Key key, std::string_view value) {
  const auto found = entries_of(entries, key.section, key.name);
  return found.size() == 1 && found.front()->value == value;
}

// The words of an ExecStart that this form wrote: each in double quotes,
// "\\" and "\"" escaped, separated by single spaces.
std::optional<std::vector<std::string>> unquote_command(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') return std::nullopt;
    std::string word;
    ++i;
    while (i < text.size() && text[i] != '"') {
      // The character after a backslash is taken as it stands, whatever it is. So "a\\b" "c"
      // yields the two words a\b and c. unit_trust quotes its word again and compares, which rules
      // out escapes that quote_task_argument would not write.
      if (text[i] == '\\') {
        if (i + 1 >= text.size()) return std::nullopt;
        ++i;
      }
      word += text[i++];
    }
    // The text ended inside a word, with no closing quote.
    if (i >= text.size()) return std::nullopt;
    ++i;
    words.push_back(std::move(word));
    if (i < text.size()) {
      if (text[i] != ' ') return std::nullopt;
      ++i;
    }
  }
  if (words.empty()) return std::nullopt;
  return words;
}

bool trust_variable(std::string_view name) {
  for (std::string_view known : kTrustVariables) {
    if (name == known) return true;
  }
  return false;
}

// The Environment= lines: only the trust store, each variable once, each
// line exactly as bound_unit_text writes it; the "NAME=VALUE" entries.
std::optional<std::vector<std::string>> unit_trust(const std::vector<Entry>& entries) {
  std::vector<std::string> trust;
  for (const Entry* e : entries_of(entries, "Service", "Environment")) {
    auto words = unquote_command(e->value);
    if (!words || words->size() != 1) return std::nullopt;
    const std::string& assignment = words->front();
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos || !trust_variable(assignment.substr(0, equals))) return std::nullopt;
    // The value must be an absolute path: NAME= and NAME=cert.pem are refused, NAME=/x/cert.pem
    // passes. with_process_trust makes paths absolute to meet this rule.
    if (assignment.size() == equals + 1 || assignment[equals + 1] != '/') return std::nullopt;
    // Quoting the decoded word again must give back the exact text of the line. This refuses other
    // spellings of the same value, and values with characters that quote_task_argument does not
    // allow, such as "%".
    auto quoted = quote_task_argument(assignment);
    if (!quoted || *quoted != e->value) return std::nullopt;
    // Compares names up to the "=", so a second line for the same variable is refused even if its
    // value is the same.
    for (const std::string& seen : trust) {
      if (seen.substr(0, seen.find('=')) == assignment.substr(0, equals)) return std::nullopt;
    }
    trust.push_back(assignment);
  }
  return trust;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  while (true) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) break;
    text.remove_prefix(first);
    // When no blank follows, end is npos, the rest of the text is the last word and the loop
    // stops. Runs of blanks give no empty words.
    const std::size_t end = text.find_first_of(" \t");
    words.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
  return words;
}

// Every folder of the user unit path, where a drop-in would change the unit.
std::vector<std::string> unit_path() {
  std::vector<std::string> dirs;
  if (auto config = config_home()) {
    dirs.push_back(*config + "/systemd/user.control");
    dirs.push_back(*config + "/systemd/user");
  }
  // An unset or relative XDG_RUNTIME_DIR adds no folders. The same goes for the configuration and
  // data folders when they cannot be determined.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    for (const char* sub : {"/systemd/user.control", "/systemd/transient", "/systemd/generator.early",
                            "/systemd/user", "/systemd/generator", "/systemd/generator.late"}) {
      dirs.push_back(std::string(runtime) + sub);
    }
  }
  if (auto data = local_data_home()) dirs.push_back(*data + "/systemd/user");
  for (std::string_view dir : kSystemUserUnitDirs) dirs.emplace_back(dir);
  return dirs;
}

bool path_present(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link whose target is missing still counts as
  // present.
  return ::lstat(path.c_str(), &st) == 0;
}

// One opened unit: path, contents and file status belong together, since the status comes from the
// same descriptor the text was read from.
struct UnitFile {
  std::string path;
  std::string text;
  struct stat info {};
};

// The unit of that name in the user's folder; absent when there is none.
Result<std::optional<UnitFile>> open_unit(const std::string& name) {
  auto dir = user_unit_directory();
  if (!dir) return std::unexpected(dir.error());
  UnitFile unit;
  unit.path = joined(*dir, name);
  // O_NOFOLLOW turns a symbolic link at this name into ELOOP, reported below as a path that
  // differs. O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test then
  // refuses.
  const int raw = ::open(unit.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      // A unit missing from the user's folder but present in a system folder is not plain absence:
      // the manager would still find it there, for every user. Returning "absent" would let a
      // caller treat the name as free.
      for (std::string_view system : kSystemUserUnitDirs) {
        if (path_present(joined(std::string(system), name))) {
          return fail("Task logon user changed");
        }
      }
      return std::optional<UnitFile>();
    }
    if (errno == ELOOP) return fail("Registered task path differs from installation UUID");
    return fail("Task lookup failed; absence is not confirmed");
  }
  UniqueFd fd(raw);
  if (::fstat(fd.get(), &unit.info) != 0) return fail("Task lookup failed; absence is not confirmed");
  if (!S_ISREG(unit.info.st_mode)) return fail("Registered task path differs from installation UUID");
  std::array<char, 4096> block{};
  while (true) {
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(kOperationFailed);
    if (got == 0) break;
    unit.text.append(block.data(), static_cast<std::size_t>(got));
    // Tested after each block, so a file that is too large, or grows while it is read, stops the
    // loop at most one 4096-byte block past the bound.
    if (unit.text.size() > kUnitBound) return fail("Task metadata exceeds its bound");
  }
  if (!domain::text::is_valid_utf8(unit.text)) return fail("Invalid task metadata");
  return std::optional<UnitFile>(std::move(unit));
}

// This user's file, owner-only, with one link: as the installer writes it.
bool written_by_installer(const struct stat& info) {
  // The mask 077 covers all group and other bits: mode 0600 passes, while 0644 leaves 044 and
  // fails. A second hard link would let the contents be reached under another name.
  return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0 && info.st_nlink == 1;
}

// A drop-in folder of the unit in any folder of the user unit path.
bool has_drop_in(const std::string& name) {
  for (const std::string& dir : unit_path()) {
    if (path_present(joined(dir, name + ".d"))) return true;
  }
  return false;
}

// The log-in unit holds exactly the text written for `spec`.
Result<void> verify_login_unit(const UnitFile& unit, const TaskSpec& spec) {
  // The final comparison of the whole text would catch each difference in the contents by itself.
  // The earlier steps exist to give a more exact message, and to test the file status and the
  // drop-in folders, which the text does not show.
  auto parsed = parse_unit(unit.text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!one_value(*parsed, {"Unit", "X-VURN-Marker"}, spec.marker)) return fail("Task installation/dataset marker changed");
  if (!written_by_installer(unit.info)) return fail("Task principal differs from the interactive user");
  if (has_drop_in(login_unit_name(spec))) return fail("Task acquired an unexpected execution condition");
  if (unit.text != login_unit_text(spec)) return fail(kContentChanged);
  return {};
}

// Checks the service unit against the spec and returns what the file says. The order decides which
// message the caller sees, since the first failure wins; the broad test for unknown keys comes
// late so that the specific messages go first. The trust entries are taken from the file and are
// not compared with spec.trust.
Result<TaskDefinition> verify_unit(const UnitFile& unit, const TaskSpec& spec) {
  auto parsed = parse_unit(unit.text);
  if (!parsed) return std::unexpected(parsed.error());
  const std::vector<Entry>& entries = *parsed;

  if (!one_value(entries, {"Unit", "X-VURN-Marker"}, spec.marker)) {
    return fail("Task installation/dataset marker changed");
  }

  bool principal = written_by_installer(unit.info);
  for (const Entry& e : entries) {
    // These keys would make the service run under another identity. They are looked for in each
    // section, before the general test for unknown keys.
    if (e.key == "User" || e.key == "Group" || e.key == "DynamicUser" || e.key == "SupplementaryGroups") {
      principal = false;
    }
  }
  if (!principal) return fail("Task principal differs from the interactive user");

  std::size_t exec_keys = 0;
  for (const Entry& e : entries) {
    // Counts ExecStartPre, ExecStop and the like as well as ExecStart. With exec_keys equal to 1
    // and one ExecStart in Service, the unit runs no other command.
    if (e.key.starts_with("Exec")) ++exec_keys;
  }
  const auto start = entries_of(entries, "Service", "ExecStart");
  if (start.size() != 1 || exec_keys != 1) return fail("Task actions changed");
  const std::string& command = start.front()->value;
  // systemd reads these characters at the front of ExecStart as prefixes that change how the
  // command is run. The written form starts with a double quote.
  if (!command.empty() && std::string_view("-@+!:").find(command.front()) != std::string_view::npos) {
    return fail("Task is not a direct executable action");
  }
  auto expected_executable = quote_task_argument(spec.executable);
  if (!expected_executable) return std::unexpected(expected_executable.error());
  // Built in the same way as the ExecStart line of bound_unit_text; spec.arguments is already
  // quoted. Change both together.
  const std::string expected_command =
      *expected_executable + (spec.arguments.empty() ? "" : " " + spec.arguments);
  if (command != expected_command || !one_value(entries, {"Service", "WorkingDirectory"}, spec.directory)) {
    return fail(kContentChanged);
  }

  std::vector<std::string> triggers;
  for (const Entry& e : entries) {
    if (e.section != "Install") continue;
    if (e.key != "WantedBy") {
      // Another Install key, such as Alias, is counted under its own name, so it fails either the
      // count or the comparison with kLoginTarget. "WantedBy=graphical-session.target
      // default.target" gives two triggers and fails the count; an empty WantedBy gives none.
      triggers.push_back(e.key);
      continue;
    }
    for (std::string& word : split_words(e.value)) triggers.push_back(std::move(word));
  }
  if (triggers.size() != 1) return fail("Task triggers changed");
  if (triggers.front() != kLoginTarget) return fail("Task must have only its user logon trigger");
  for (const Key& key : kSessionBinding) {
    if (!one_value(entries, key, kLoginTarget)) return fail("Task triggers changed");
  }

  for (const auto& [key, value] : kSupervision) {
    if (!one_value(entries, key, value)) return fail("Task supervision policy changed");
  }

  for (const Entry& e : entries) {
    if (e.key.starts_with("Condition") || e.key.starts_with("Assert")) {
      return fail("Task acquired an unexpected execution condition");
    }
  }
  if (has_drop_in(bound_unit_name(spec))) return fail("Task acquired an unexpected execution condition");

  for (const Entry& e : entries) {
    bool known = false;
    for (const Key& key : kUnitKeys) known = known || (e.section == key.section && e.key == key.name);
    if (!known) return fail(kContentChanged);
  }

  auto words = unquote_command(command);
  if (!words) return fail(kContentChanged);
  auto trust = unit_trust(entries);
  if (!trust) return fail(kContentChanged);
  TaskDefinition definition;
  // A caller whose spec holds no trust entries still learns which ones the registered unit uses;
  // run_bound_task and repair_earlier_unit rely on this.
  definition.trust = std::move(*trust);
  definition.path = unit.path;
  // unquote_command never returns an empty list, so front() and begin() + 1 are valid here.
  definition.program = words->front();
  definition.arguments.assign(words->begin() + 1, words->end());
  definition.working_directory = spec.directory;
  return definition;
}

// Turns "no such unit" into an error with the caller's message, for operations that cannot go on
// without one. Failed checks keep the error of find_bound_task.
Result<TaskDefinition> find_required(const TaskSpec& spec, const char* missing) {
  auto found = find_bound_task(spec);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail(missing);
  return std::move(**found);
}

// systemctl where the system keeps it; never looked up through PATH.
std::string systemctl_program() {
  for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  // With neither candidate executable a path is still returned, because login_unit_text needs one
  // to write. Systemctl therefore tests access again before it launches.
  return "/usr/bin/systemctl";
}

// The UserManager that runs the real systemctl program, one child process for each call. It holds
// no state of its own.
class Systemctl final : public UserManager {
 public:
  Result<std::string> state() override {
    auto answer = systemctl({"--user", "is-system-running"});
    if (!answer) return std::unexpected(answer.error());
    // A non-zero code accompanies every state but "running".
    return std::string(trimmed(answer->second));
  }
  Result<std::string> run(std::string_view verb, std::string_view unit) override {
    std::vector<std::string> args = {"--user", std::string(verb)};
    if (!unit.empty()) args.emplace_back(unit);
    auto answer = systemctl(std::move(args));
    if (!answer) return std::unexpected(answer.error());
    // Here a non-zero exit is a failure and its output is dropped, unlike in state(). So
    // "is-enabled" on a disabled unit comes back as an error, which repair_earlier_unit takes as
    // not enabled.
    if (answer->first != 0) return fail(kOperationFailed);
    return std::string(trimmed(answer->second));
  }

 private:
  static Result<std::pair<int, std::string>> systemctl(std::vector<std::string> args) {
    const std::string program = systemctl_program();
    if (::access(program.c_str(), X_OK) != 0) return fail(kOperationFailed);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(kOperationFailed);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    DetachedLaunch launch{program, std::move(args), restrict_child_environment(), "/", write_end.get()};
    auto child = start_detached(launch);
    // The parent must close its own write end before reading. While it stays open, read never
    // reports end of file and the loop would wait forever after the child has exited.
    write_end.reset();
    if (!child) return fail(kOperationFailed);
    std::string output;
    std::array<char, 1024> block{};
    while (true) {
      const ssize_t got = ::read(read_end.get(), block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // Past the limit the output is still read but thrown away, so that a talkative child does
      // not block on a full pipe. As the test precedes the append, up to 1023 bytes more than
      // 65536 can be kept.
      if (output.size() < 65536) output.append(block.data(), static_cast<std::size_t>(got));
    }
    return std::pair<int, std::string>(child->wait(), std::move(output));
  }
};

}  // namespace

Result<std::string> quote_task_argument(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const domain::text::DecodedChar c = domain::text::decode_at(text, i);
    // The test is on code points, not bytes: "À" is stored as C3 80, and its second byte alone
    // would fall into 127 to 159, but its value 192 passes. systemd expands "%" and "$", and a
    // line break would start a new line in the unit.
    if (c.value < 32 || (c.value >= 127 && c.value <= 159) || c.value == '%' || c.value == '$') {
      return fail("Task arguments cannot contain control or environment expansion");
    }
    // Only these two need an escape inside double quotes: a "b" becomes "a \"b\"" with the outer
    // quotes added. unquote_command undoes it.
    if (c.value == '\\' || c.value == '"') quoted += '\\';
    quoted.append(text.substr(i, c.length));
    i += c.length;
  }
  quoted += '"';
  return quoted;
}

Result<TaskSpec> bound_task_spec(const domain::installation::Binding& binding) {
  // The binding's values are checked before anything is built from them, because the id and hashes
  // go into the unit name and marker without quoting.
  if (const std::string_view error = domain::installation::binding_value_error(binding); !error.empty()) {
    return fail(std::string(error));
  }
  const domain::installation::LaunchSpec launch = binding_launch_spec(binding);
  std::vector<std::string> args = service_arguments(launch);
  if (!binding.workers) args.emplace_back("--no-workers");
  TaskSpec spec;
  for (const std::string& arg : args) {
    if (!domain::text::is_valid_utf8(arg)) return fail("Task paths must be Unicode");
    auto quoted = quote_task_argument(arg);
    if (!quoted) return std::unexpected(quoted.error());
    if (!spec.arguments.empty()) spec.arguments += ' ';
    // Each argument is quoted alone and joined by one space, the only separator that
    // unquote_command accepts.
    spec.arguments += *quoted;
  }
  spec.executable = launch.service_binary;
  spec.directory = binding.package;
  if (!domain::text::is_valid_utf8(spec.executable)) return fail("Task executable must be Unicode");
  if (!domain::text::is_valid_utf8(spec.directory)) return fail("Task directory must be Unicode");
  for (const std::string& text : {spec.executable, spec.directory}) {
    // Only the test matters here; the quoted result is dropped. The directory goes unquoted into
    // the WorkingDirectory line, so a line break or "%" in it must be refused at this point.
    if (auto ok = quote_task_argument(text); !ok) return std::unexpected(ok.error());
  }
  spec.name = "VURN-Service-" + binding.installation_id;
  spec.user_sid = binding.user_sid;
  // The marker ties the unit to one installation, one database and one manifest. When any of the
  // three changes, a unit written earlier no longer verifies.
  spec.marker = "VURN:" + binding.installation_id + ":" + binding.database_id + ":" + binding.manifest_sha256;
  return spec;
}

Result<TaskSpec> with_process_trust(TaskSpec spec) {
  // Replaces the spec's entries rather than adding to them, so calling it twice does not repeat a
  // variable. Unset and empty variables are left out.
  spec.trust.clear();
  for (std::string_view name : kTrustVariables) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') continue;
    std::string path = value;
    if (path.front() != '/') {
      std::error_code failed;
      // A relative path is resolved against this process's current directory, which the service
      // does not share: cert.pem in /home/u becomes /home/u/cert.pem.
      const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
      if (failed) return fail("Trust store path cannot be made absolute for the user unit");
      path = absolute.string();
    }
    std::string assignment = std::string(name) + "=" + path;
    if (!domain::text::is_valid_utf8(assignment)) return fail("Task paths must be Unicode");
    if (auto ok = quote_task_argument(assignment); !ok) return std::unexpected(ok.error());
    spec.trust.push_back(std::move(assignment));
  }
  return spec;
}

// verify_unit and kSupervision repeat these keys and values, and repair_earlier_unit compares the
// whole text byte for byte. A change here must be made there too, and units already on disk then
// count as an older form.
std::string bound_unit_text(const TaskSpec& spec) {
  const std::string executable = quote_task_argument(spec.executable).value_or("\"\"");
  std::string text = "[Unit]\n";
  text += "X-VURN-Marker=" + spec.marker + "\n";
  text += "PartOf=graphical-session.target\nAfter=graphical-session.target\n";
  text += "StartLimitBurst=4\nStartLimitIntervalSec=600\n\n[Service]\nType=exec\n";
  for (const std::string& assignment : spec.trust) {
    text += "Environment=" + quote_task_argument(assignment).value_or("\"\"") + "\n";
  }
  text += "ExecStart=" + executable + (spec.arguments.empty() ? "" : " " + spec.arguments) + "\n";
  text += "WorkingDirectory=" + spec.directory + "\n";
  text += "Restart=on-failure\nRestartSec=60\nRuntimeMaxSec=infinity\n\n[Install]\nWantedBy=graphical-session.target\n";
  return text;
}

// The form linked from default.target, with no session binding and no trust store. It serves only
// to recognise such files, so each byte must stay as it is; otherwise repair_earlier_unit no
// longer finds them.
std::string earlier_bound_unit_text(const TaskSpec& spec) {
  const std::string executable = quote_task_argument(spec.executable).value_or("\"\"");
  std::string text = "[Unit]\n";
  text += "X-VURN-Marker=" + spec.marker + "\n";
  text += "StartLimitBurst=4\nStartLimitIntervalSec=600\n\n[Service]\nType=exec\n";
  text += "ExecStart=" + executable + (spec.arguments.empty() ? "" : " " + spec.arguments) + "\n";
  text += "WorkingDirectory=" + spec.directory + "\n";
  text += "Restart=on-failure\nRestartSec=60\nRuntimeMaxSec=infinity\n\n[Install]\nWantedBy=default.target\n";
  return text;
}

// VURN-Service-7 gives VURN-Login-7.service. A name without the prefix gets "-login" added, so the
// result still differs from the service unit's name.
std::string login_unit_name(const TaskSpec& spec) {
  constexpr std::string_view kTaskPrefix = "VURN-Service-";
  if (spec.name.starts_with(kTaskPrefix)) return "VURN-Login-" + spec.name.substr(kTaskPrefix.size()) + ".service";
  return spec.name + "-login.service";
}

std::string login_unit_text(const TaskSpec& spec) {
  const std::string service = bound_unit_name(spec);
  std::string text = "[Unit]\n";
  text += "X-VURN-Marker=" + spec.marker + "\n";
  // Before= places the reset ahead of the service's start at log-in. RemainAfterExit keeps the
  // finished unit active until PartOf stops it with the session, so the next log-in runs it again.
  text += "PartOf=graphical-session.target\nBefore=" + service + "\n\n[Service]\nType=oneshot\nRemainAfterExit=yes\n";
  // "-": a service the manager has not loaded (its login start off) has no
  // limit to reset, which is no failure of the log-in.
  text += "ExecStart=-\"" + systemctl_program() + "\" \"--user\" \"reset-failed\" \"" + service + "\"\n";
  text += "\n[Install]\nWantedBy=graphical-session.target\n";
  return text;
}

// Brings an older form up to the current pair. False means nothing was changed: the unit is
// absent, current or not recognised, and the caller's own check then reports what is wrong. True
// means the new pair was written and verified.
Result<bool> repair_earlier_unit(const TaskSpec& spec, UserManager& manager) {
  auto unit = open_unit(bound_unit_name(spec));
  if (!unit) return std::unexpected(unit.error());
  // Only the file the installer wrote.
  if (!*unit || !written_by_installer((*unit)->info)) return false;
  const bool earliest = (*unit)->text == earlier_bound_unit_text(spec);
  auto login = open_unit(login_unit_name(spec));
  if (!login) return std::unexpected(login.error());
  // Any text other than the earliest form must be today's service unit without its log-in unit. If
  // the log-in unit exists, there is nothing to add.
  if (!earliest) {
    // The form before the log-in unit: the service unit exactly as written
    // (with its trust store), alone.
    if (*login) return false;
    auto definition = verify_unit(**unit, spec);
    if (!definition) return false;
    // The file may name trust entries that the spec lacks. Rebuilding the text with the file's own
    // entries keeps that difference from counting as a foreign change.
    TaskSpec written = spec;
    written.trust = definition->trust;
    if ((*unit)->text != bound_unit_text(written)) return false;
  }
  // The login start moves with the units: the earliest form is linked from
  // default.target, the log-in unit from the graphical session.
  auto was_enabled = manager.run("is-enabled", bound_unit_name(spec));
  const bool enabled = was_enabled && trimmed(*was_enabled) == "enabled";
  if (earliest) {
    // Disabled while the file on disk still names default.target, so that the old link goes before
    // the text changes. It is enabled again below from the new text.
    if (enabled) {
      if (auto ok = manager.run("disable", bound_unit_name(spec)); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = write_private_file((*unit)->path, bound_unit_text(spec), (*unit)->text); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto ok = add_login_unit(spec); !ok) return std::unexpected(ok.error());
  // A login start that was off stays off; the repair does not switch it on. The log-in unit is
  // enabled before the service, as in set_bound_task_login_start.
  if (enabled) {
    if (auto ok = manager.run("enable", login_unit_name(spec)); !ok) return std::unexpected(ok.error());
    if (earliest) {
      if (auto ok = manager.run("enable", bound_unit_name(spec)); !ok) return std::unexpected(ok.error());
    }
  }
  // Reads both files back and runs the full check, so success rests on what is on disk and not on
  // the writes having returned without error.
  auto repaired = find_bound_task(spec);
  if (!repaired) return std::unexpected(repaired.error());
  if (!*repaired) return fail(kOperationFailed);
  return true;
}

Result<void> add_login_unit(const TaskSpec& spec) {
  auto present = open_unit(login_unit_name(spec));
  if (!present) return std::unexpected(present.error());
  // An existing file is left as it is and its contents are not checked here; find_bound_task does
  // that.
  if (*present) return {};
  auto dir = user_unit_directory();
  if (!dir) return std::unexpected(dir.error());
  return write_private_file(joined(*dir, login_unit_name(spec)), login_unit_text(spec), std::nullopt);
}

std::string bound_unit_name(const TaskSpec& spec) { return spec.name + ".service"; }

Result<std::string> user_unit_directory() {
  auto config = config_home();
  if (!config) return fail("Current user's local application folder unavailable");
  return *config + "/systemd/user";
}

std::unique_ptr<UserManager> systemctl_user_manager() { return std::make_unique<Systemctl>(); }

// Three outcomes: an empty optional when the service unit is absent, a definition when both units
// verify, and an error otherwise. A service unit without its log-in unit is an error, not absence.
Result<std::optional<TaskDefinition>> find_bound_task(const TaskSpec& spec) {
  auto unit = open_unit(bound_unit_name(spec));
  if (!unit) return std::unexpected(unit.error());
  if (!*unit) return std::optional<TaskDefinition>();
  auto definition = verify_unit(**unit, spec);
  if (!definition) return std::unexpected(definition.error());
  // The log-in unit is the login start's other half.
  auto login = open_unit(login_unit_name(spec));
  if (!login) return std::unexpected(login.error());
  if (!*login) return fail("Task triggers changed");
  if (auto ok = verify_login_unit(**login, spec); !ok) return std::unexpected(ok.error());
  return std::optional<TaskDefinition>(std::move(*definition));
}

// Does not look at the log-in unit, so it also answers for a service unit that has none yet. An
// absent unit gives an empty list.
Result<std::vector<std::string>> bound_task_trust(const TaskSpec& spec) {
  auto unit = open_unit(bound_unit_name(spec));
  if (!unit) return std::unexpected(unit.error());
  if (!*unit) return std::vector<std::string>();
  auto definition = verify_unit(**unit, spec);
  if (!definition) return std::unexpected(definition.error());
  return std::move(definition->trust);
}

// Only finds and verifies the pair; it makes no call to the manager and changes no login start.
Result<TaskDefinition> enable_bound_task(const TaskSpec& spec) { return find_required(spec, "Bound task missing"); }

bool manager_offline(std::string_view state) { return state == "offline"; }

// Starts the service through the manager, or directly when the manager is offline. BoundRun then
// holds true without a child, or false with the child just started. log_fd is used only for the
// direct launch.
Result<BoundRun> run_bound_task(const TaskSpec& spec, UserManager& manager, int log_fd) {
  if (auto repaired = repair_earlier_unit(spec, manager); !repaired) return std::unexpected(repaired.error());
  auto definition = find_required(spec, "Bound task is not registered");
  if (!definition) return std::unexpected(definition.error());
  auto state = manager.state();
  if (!state) return std::unexpected(state.error());
  if (!manager_offline(*state)) {
    // The repair may just have rewritten the unit file. Without a reload the manager could start
    // the definition it had loaded before.
    if (auto ok = manager.run("daemon-reload", ""); !ok) return std::unexpected(ok.error());
    // An asked-for start is never refused for the restarts before it; a unit
    // the manager has not loaded has none to reset, and refuses the reset.
    (void)manager.run("reset-failed", bound_unit_name(spec));
    if (auto ok = manager.run("start", bound_unit_name(spec)); !ok) return std::unexpected(ok.error());
    return BoundRun{true, std::nullopt};
  }
  // The trust store the unit names, in place of this process's.
  std::vector<std::string> environment = restrict_child_environment();
  for (const std::string& assignment : definition->trust) {
    // The name keeps its "=", so that replacing NAME does not also remove NAME2 from the
    // environment.
    const std::string name = assignment.substr(0, assignment.find('=') + 1);
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
    environment.push_back(assignment);
  }
  DetachedLaunch launch{definition->program, definition->arguments, std::move(environment),
                        definition->working_directory, log_fd};
  auto child = start_detached(launch);
  if (!child) return fail("Cannot start configured Service executable: " + child.error().message());
  return BoundRun{false, std::move(*child)};
}

Result<void> set_bound_task_login_start(const TaskSpec& spec, UserManager& manager, bool enabled) {
  if (auto repaired = repair_earlier_unit(spec, manager); !repaired) return std::unexpected(repaired.error());
  if (auto ok = find_required(spec, "Bound task missing"); !ok) return std::unexpected(ok.error());
  // The log-in unit is on whenever the service is.
  const std::string order[] = {enabled ? login_unit_name(spec) : bound_unit_name(spec),
                               enabled ? bound_unit_name(spec) : login_unit_name(spec)};
  for (const std::string& unit : order) {
    if (auto ok = manager.run(enabled ? "enable" : "disable", unit); !ok) return std::unexpected(ok.error());
  }
  // Checks the pair again after the manager has acted, so a change to the files in the meantime is
  // reported.
  if (auto ok = find_required(spec, "Bound task missing"); !ok) return std::unexpected(ok.error());
  return {};
}

std::optional<std::string_view> unit_property(std::string_view shown, std::string_view key) {
  while (!shown.empty()) {
    const std::size_t end = shown.find('\n');
    const std::string_view line = shown.substr(0, end);
    // The size test comes first, so the index is in range, and the "=" makes the key match as a
    // whole: Result finds "Result=exit-code" but not "ResultX=1". The returned view points into
    // shown, which must outlive it.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
    if (end == std::string_view::npos) break;
    shown.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// An empty result means the unit has neither failed nor is waiting for a restart, or that the
// manager could not be asked. Callers cannot tell these apart.
std::optional<UnitStop> bound_unit_stop(const TaskSpec& spec, UserManager& manager) {
  auto state = manager.state();
  if (!state || manager_offline(*state)) return std::nullopt;
  auto shown = manager.run("show", bound_unit_name(spec));
  if (!shown) return std::nullopt;
  const bool failed = unit_property(*shown, "ActiveState") == "failed";
  const bool restarting = unit_property(*shown, "SubState") == "auto-restart";
  if (!failed && !restarting) return std::nullopt;
  // The first field is true while a restart is pending and false once the unit has failed. With
  // ActiveState=failed, Result=exit-code and UnitFileState=enabled this gives false, "exit-code",
  // true. Result is copied because the view points into the local answer.
  return UnitStop{!failed, std::string(unit_property(*shown, "Result").value_or("")),
                  unit_property(*shown, "UnitFileState") == "enabled"};
}

}  // namespace vurn::platform::installation
