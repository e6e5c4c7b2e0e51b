/*
 * Finds, writes and removes the desktop entries that start the desktop program, in three slots:
 * the applications folder, its "vurn" subfolder and the desktop. Staging only reads: it renders
 * the new entry, parses what each slot holds and collects old and new bytes in a plan. Publishing
 * and removal check such a plan against the binding and the current user, and read each slot again
 * before changing it. Whose entry a file is gets decided on the parsed spec, so the escaping done
 * by the writer and undone by the parser must stay exact inverses.
 */
#include "platform/installation/launcher_link.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "domain/installation/value_forms.h"
#include "domain/text/utf8.h"
#include "platform/files/canonical_path.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/code_files.h"
#include "platform/installation/install_journal.h"
#include "platform/installation/known_folders.h"
#include "platform/installation/shell_metadata.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform::installation::launcher {
namespace {

namespace model = domain::installation;

constexpr std::string_view kInvalidText = "Native launcher metadata unavailable or invalid";
constexpr std::string_view kNotAdoptedText = "Advertised/elevated/expanded launcher is not adopted";
constexpr std::size_t kStringBound = 32767;
constexpr std::string_view kGroup = "Desktop Entry";

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

std::string joined(std::string dir, std::string_view name) {
  if (!dir.ends_with('/')) dir += '/';
  dir += name;
  return dir;
}

// XDG_DESKTOP_DIR of user-dirs.dirs: "$HOME/..." or an absolute path.
std::optional<std::string> configured_desktop(const std::string& home) {
  auto config = known_folder_location(KnownFolder::roaming_app_data);
  if (!config) return std::nullopt;
  // A file that cannot be opened yields no lines, and so no configured desktop.
  std::ifstream in(joined(*config, "user-dirs.dirs"));
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
    if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
    // Cuts off the key with its opening quote (17 characters) and the closing quote:
    // XDG_DESKTOP_DIR="$HOME/Desk" has 28 characters, which leaves the 10 of $HOME/Desk.
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value == "$HOME") {
      found = home;
    } else if (value.starts_with("$HOME/")) {
      // Position 6 is just past "$HOME/". Each match overwrites the one before, so the last usable
      // line of the file wins; a value in another form is ignored.
      found = joined(home, value.substr(6));
    } else if (value.starts_with('/')) {
      found = value;
    }
  }
  return found;
}

Result<std::string> desktop_folder() {
  auto home = known_folder_path(KnownFolder::profile);
  if (!home) return home;
  return configured_desktop(*home).value_or(joined(*home, "Desktop"));
}

// The folder itself, canonical and checked when it exists.
Result<std::string> checked_folder(const std::string& folder) {
  if (auto ok = validate_private_path(folder); !ok) return std::unexpected(ok.error());
  // A missing folder is no error: its path is still needed to say where an entry would be, and
  // there is nothing to resolve yet.
  if (!private_entry_exists(folder)) return folder;
  if (auto ok = check_owned_entry(folder, true, "Recovery path parent unavailable", "Recovery path unavailable"); !ok) {
    return std::unexpected(ok.error());
  }
  return canonical_path(folder, "Recovery path unavailable");
}

Result<std::string> applications_folder() {
  auto data = known_folder_path(KnownFolder::local_app_data);
  if (!data) return data;
  return checked_folder(joined(std::move(*data), "applications"));
}

// Values of a string key: backslash, line break, tab, carriage return and
// a leading space escaped.
std::string escaped_value(std::string_view text) {
  // A space is escaped only at the front, because entry_keys drops plain spaces after the "=";
  // written as "\s" it survives that.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == ' ' && i == 0) out += "\\s";
    else out += c;
  }
  return out;
}

// One Exec argument in double quotes, with the characters the quoting
// reserves escaped and "%" doubled.
std::string quoted_argument(std::string_view text) {
  // For example /opt/50%/a$b becomes "/opt/50%%/a\$b" with the quotes included. exec_arguments
  // undoes both changes.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// Strict inverse of escaped_value: an escape outside the five known ones is refused, not passed
// through, so that a command is never compared in a half-understood form.
Result<std::string> unescaped_value(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (++i == raw.size()) return refuse(kInvalidText);
    switch (raw[i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: return refuse(kInvalidText);
    }
  }
  if (out.size() > kStringBound) return refuse("Launcher metadata exceeded its string bound");
  return out;
}

// The keys of the group "Desktop Entry", unescaped; localised keys and
// other groups are skipped.
Result<std::map<std::string, std::string, std::less<>>> entry_keys(std::string_view text) {
  std::map<std::string, std::string, std::less<>> keys;
  // any_group tells whether a header has been seen at all, in_entry whether the current group is
  // the one being collected.
  bool any_group = false;
  bool in_entry = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its line break.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (!line.ends_with(']')) return refuse(kInvalidText);
      const std::string_view group = line.substr(1, line.size() - 2);
      // The main group must come first, and the next check refuses a second one, so there is a
      // single source for each key.
      if (!any_group && group != kGroup) return refuse(kInvalidText);
      if (any_group && group == kGroup) return refuse(kInvalidText);
      any_group = true;
      in_entry = group == kGroup;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!any_group || equals == std::string_view::npos) return refuse(kInvalidText);
    // Lines of other groups must still look like "key=value", as the check above shows, but their
    // contents are not kept.
    if (!in_entry) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view raw = line.substr(equals + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
    if (key.empty()) return refuse(kInvalidText);
    // A localised key such as "Comment[de]" is passed over before its value is unescaped, so a bad
    // escape in it does not refuse the file.
    if (key.find('[') != std::string_view::npos) continue;
    auto value = unescaped_value(raw);
    if (!value) return std::unexpected(value.error());
    // emplace does not insert over an existing key; a duplicate is refused because it would be
    // unclear which value counts.
    if (!keys.emplace(std::string(key), std::move(*value)).second) return refuse(kInvalidText);
  }
  if (!any_group) return refuse(kInvalidText);
  return keys;
}

// The arguments of an Exec value. A field code (any "%" but "%%") is not
// adopted: it makes the command depend on how the entry is opened.
Result<std::vector<std::string>> exec_arguments(std::string_view exec) {
  // Works on a value whose string escapes are already undone. Each round reads one argument,
  // quoted or bare, and then resolves its percent signs.
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (exec[i] == '"') {
      ++i;
      bool closed = false;
      while (i < exec.size()) {
        const char c = exec[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i == exec.size()) return refuse(kInvalidText);
          const char next = exec[i++];
          // Inside quotes a backslash may only precede the four characters that quoted_argument
          // escapes with one.
          if (next != '"' && next != '`' && next != '$' && next != '\\') return refuse(kInvalidText);
          arg += next;
          continue;
        }
        arg += c;
      }
      // A closing quote must be followed by a space or the end, so "a"b is refused instead of
      // being read as one or two arguments.
      if (!closed || (i < exec.size() && exec[i] != ' ')) return refuse(kInvalidText);
    } else {
      while (i < exec.size() && exec[i] != ' ') {
        // A quote in the middle of a bare argument is refused for the same reason.
        if (exec[i] == '"') return refuse(kInvalidText);
        arg += exec[i++];
      }
    }
    std::string plain;
    for (std::size_t k = 0; k < arg.size(); ++k) {
      // "50%%" gives "50%", while "%U" or a lone "%" at the end is refused.
      if (arg[k] != '%') {
        plain += arg[k];
      } else if (k + 1 < arg.size() && arg[k + 1] == '%') {
        plain += '%';
        ++k;
      } else {
        return refuse(kNotAdoptedText);
      }
    }
    args.push_back(std::move(plain));
  }
  // Callers take the first argument as the program without looking, so success means there is at
  // least one.
  if (args.empty()) return refuse(kInvalidText);
  return args;
}

// Compares the last path part only, so "env" and "/usr/bin/env" both match. Behind such a wrapper
// the first argument would not be the program that really runs.
bool is_env_wrapper(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  return (slash == std::string_view::npos ? program : program.substr(slash + 1)) == "env";
}

Result<std::string> generated_entry(const plan::Spec& spec) {
  std::string text = entry_text(spec);
  if (text.empty() || text.size() > plan::kLinkBound) return refuse("Generated launcher exceeds its bound");
  // Reads the fresh text back before anyone stores it. A spec that does not survive the round
  // trip, for instance because a path resolves to something else, stops here and not after the
  // file is written.
  auto read = parse_link(text);
  if (!read) return std::unexpected(read.error());
  if (!plan::same_spec(*read, spec)) return refuse("Generated launcher does not match its primary owner");
  return text;
}

bool adopted(const plan::Spec& found, const std::optional<plan::Spec>& installed,
             const std::optional<std::string>& legacy_executable) {
  // An entry may be taken over in two ways: it equals the one the installed copy would have
  // written, or it starts the given legacy program without arguments. The second way ignores
  // folder and description.
  if (installed && plan::same_spec(found, *installed)) return true;
  return legacy_executable && found.arguments.empty() && model::same_path(found.target, *legacy_executable);
}

}  // namespace

Result<std::string> slot_path(std::string_view slot) {
  // Starts as the refusal, which stays in place when none of the known slots matches.
  Result<std::string> folder = refuse("Unknown launcher slot");
  if (slot == plan::kProgramsSlot) {
    folder = applications_folder();
  } else if (slot == plan::kProgramsFolderSlot) {
    folder = applications_folder();
    if (folder) folder = joined(std::move(*folder), "vurn");
  } else if (slot == plan::kDesktopSlot) {
    folder = desktop_folder();
    if (folder) folder = checked_folder(*folder);
  }
  if (!folder) return folder;
  return joined(std::move(*folder), kEntryName);
}

Result<std::string> resolve_path(std::string_view path) {
  if (auto ok = validate_private_path(path); !ok) return std::unexpected(ok.error());
  struct stat info {};
  const std::string text(path);
  // A path that cannot be looked up is returned as written, so an entry whose program is gone can
  // still be parsed and compared.
  if (::lstat(text.c_str(), &info) != 0) return text;
  // The kind found by lstat is passed on as the kind expected, so files and folders go through the
  // same ownership check.
  if (auto ok = check_owned_entry(text, S_ISDIR(info.st_mode), "Recovery path parent unavailable",
                                  "Recovery path unavailable");
      !ok) {
    return std::unexpected(ok.error());
  }
  return canonical_path(text, "Launcher target path unavailable");
}

std::string entry_text(const plan::Spec& spec) {
  std::string text = "[Desktop Entry]\nType=Application\nName=VURN Desktop\n";
  text += "Comment=" + escaped_value(spec.description) + "\n";
  // Two layers, in this order: quoting for the command, then escaping for the string value. The
  // target /opt/a$b is first quoted as "/opt/a\$b" and then stored as "/opt/a\\$b"; parse_link
  // peels them off in reverse. Only the target is written, not spec.arguments.
  text += "Exec=" + escaped_value(quoted_argument(spec.target)) + "\n";
  if (!spec.directory.empty()) text += "Path=" + escaped_value(spec.directory) + "\n";
  return text;
}

Result<plan::Spec> parse_link(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > plan::kLinkBound) return refuse("Launcher file exceeds its bound");
  if (!domain::text::is_valid_utf8(bytes)) return refuse("Invalid launcher Unicode");
  auto keys = entry_keys(bytes);
  if (!keys) return std::unexpected(keys.error());
  // A missing key reads as an empty string, so the callers below need no separate case for it.
  const auto value = [&](std::string_view key) -> std::string {
    auto it = keys->find(key);
    return it == keys->end() ? std::string() : it->second;
  };
  // Exec is tested for presence here; an empty one is refused later by exec_arguments.
  if (value("Type") != "Application" || !keys->contains("Exec")) return refuse(kInvalidText);
  // Such an entry is started over D-Bus, so its Exec line would not tell what opening it does.
  if (value("DBusActivatable") == "true") return refuse(kNotAdoptedText);
  auto args = exec_arguments(value("Exec"));
  if (!args) return std::unexpected(args.error());
  if (is_env_wrapper(args->front())) return refuse(kNotAdoptedText);
  plan::Spec spec;
  auto target = resolve_path(args->front());
  if (!target) return std::unexpected(target.error());
  spec.target = std::move(*target);
  for (std::size_t i = 1; i < args->size(); ++i) {
    // The program itself is left out: the command "x a b" gives "a b".
    if (i > 1) spec.arguments += ' ';
    spec.arguments += (*args)[i];
  }
  if (const std::string directory = value("Path"); !directory.empty()) {
    auto resolved = resolve_path(directory);
    if (!resolved) return std::unexpected(resolved.error());
    spec.directory = std::move(*resolved);
  }
  spec.description = value("Comment");
  return spec;
}

namespace {

struct SlotFile {
  std::string path;
  std::optional<std::string> bytes;  // absent: no file
};

// Path and contents come from one call, so the contents are those of the very path that is written
// or removed later.
Result<SlotFile> slot_file(std::string_view slot) {
  auto path = slot_path(slot);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_shell_metadata(*path, plan::kLinkBound);
  if (!bytes) return std::unexpected(bytes.error());
  return SlotFile{std::move(*path), std::move(*bytes)};
}

}  // namespace

Result<plan::Plan> stage(const model::Binding& next, const std::optional<model::Binding>& installed,
                         const std::optional<std::string>& legacy_executable) {
  auto spec = plan::check_launcher_claim(next);
  if (!spec) return std::unexpected(spec.error());
  // Rendered once; each link of the plan gets these same bytes as its new contents.
  auto generated = generated_entry(*spec);
  if (!generated) return std::unexpected(generated.error());
  const std::vector<std::uint8_t> bytes = plan::link_bytes(*generated);
  std::optional<plan::Spec> installed_spec;
  // A development installation contributes no spec, so for it only the legacy program can justify
  // taking over an entry.
  if (installed && !installed->development) {
    auto own = plan::check_launcher_claim(*installed);
    if (!own) return std::unexpected(own.error());
    installed_spec = std::move(*own);
  }
  plan::Plan result{1, next.user_sid, next.installation_id, next.database_id, next.manifest_sha256, *spec, {}};
  bool start_menu = false;
  for (const std::string_view slot : {plan::kProgramsSlot, plan::kProgramsFolderSlot, plan::kDesktopSlot}) {
    auto file = slot_file(slot);
    if (!file) return std::unexpected(file.error());
    if (!file->bytes) continue;
    auto found = parse_link(*file->bytes);
    if (!found) return std::unexpected(found.error());
    if (!adopted(*found, installed_spec, legacy_executable)) {
      // One foreign entry in any slot fails the whole staging; the plan is not built around it.
      return refuse("A product-named shortcut belongs to another/customized target; it was not adopted");
    }
    // The old contents are recorded as read, so that publishing can tell whether the file has
    // changed since.
    result.links.push_back({std::string(slot), plan::link_bytes(*file->bytes), bytes});
    // Either of the two slots below the applications folder counts as a start menu entry; the
    // desktop does not.
    start_menu = start_menu || slot != plan::kDesktopSlot;
  }
  // Existing entries are replaced where they are. Only when neither applications slot has one is a
  // new entry planned there, with no old contents. A desktop entry is never added, only replaced.
  if (!start_menu) result.links.insert(result.links.begin(), {std::string(plan::kProgramsSlot), std::nullopt, bytes});
  if (auto ok = plan::launcher_plan(result, next); !ok) return std::unexpected(ok.error());
  return result;
}

Result<void> publish(const plan::Plan& p, const model::Binding& binding) {
  if (auto ok = plan::launcher_plan(p, binding); !ok) return ok;
  if (current_user_sid() != p.user_sid) return refuse("Launcher plan belongs to another user");
  for (const plan::Link& link : p.links) {
    const std::string next = plan::link_text(link.next);
    auto journaled = parse_link(next);
    if (!journaled) return std::unexpected(journaled.error());
    // The bytes to be written are parsed again and held against the plan's own spec, so altered
    // contents are caught before the slot is touched.
    if (!plan::same_spec(*journaled, p.spec)) return refuse("Journaled launcher bytes changed");
    auto file = slot_file(link.slot);
    if (!file) return std::unexpected(file.error());
    if (file->bytes) {
      auto found = parse_link(*file->bytes);
      if (!found) return std::unexpected(found.error());
      // Already in place, so publishing again after an interruption passes over the finished links
      // and carries on with the rest.
      if (plan::same_spec(*found, p.spec)) continue;
    }
    const std::optional<std::string> before =
        link.before ? std::optional<std::string>(plan::link_text(*link.before)) : std::nullopt;
    // Covers both directions: a file that appeared where none was recorded, and one that was
    // edited or deleted since staging.
    if (file->bytes != before) return refuse("Launcher link changed after capture; no user shortcut was overwritten");
    // The user's applications folder may not exist yet on a new profile.
    if (!file->bytes && link.slot == plan::kProgramsSlot) {
      const std::string folder = std::filesystem::path(file->path).parent_path().string();
      if (!private_entry_exists(folder)) {
        if (auto ok = create_private_directory(folder); !ok) return ok;
      }
    }
    // The recorded contents go along as the expected ones, so the write is tied to the state just
    // compared.
    if (auto ok = write_shell_metadata(file->path, next, before); !ok) return ok;
  }
  return {};
}

Result<void> remove(const plan::Plan& p, const model::Binding& binding) {
  if (auto ok = plan::launcher_plan(p, binding); !ok) return ok;
  if (current_user_sid() != p.user_sid) return refuse("Launcher removal belongs to another user");
  for (const plan::Link& link : p.links) {
    auto file = slot_file(link.slot);
    if (!file) return std::unexpected(file.error());
    if (!file->bytes) continue;
    auto found = parse_link(*file->bytes);
    if (!found) return std::unexpected(found.error());
    // An entry that no longer matches the plan, for example one the user has edited, is left in
    // place without an error.
    if (!plan::same_spec(*found, p.spec)) continue;
    // Expects the bytes just read, not the planned ones: an entry with the same meaning but other
    // formatting is removed as well.
    if (auto ok = remove_shell_metadata(file->path, *file->bytes); !ok) return ok;
  }
  return {};
}

Result<std::optional<plan::Plan>> check_launcher_journal(std::string_view data_dir, const model::Binding& installed) {
  auto journal = read_install_journal(data_dir);
  if (!journal) return std::unexpected(journal.error());
  // The owner is compared before the shortcuts are looked at, so a foreign journal is refused even
  // when it has none.
  if (!model::same_owner(journal->next, installed)) return refuse("Launcher journal belongs to another installed owner");
  // A journal without shortcuts is valid and gives no plan, which is distinct from an error.
  if (!journal->shortcuts) return std::optional<plan::Plan>();
  if (auto ok = plan::launcher_plan(*journal->shortcuts, installed); !ok) return std::unexpected(ok.error());
  return journal->shortcuts;
}

}  // namespace vurn::platform::installation::launcher
