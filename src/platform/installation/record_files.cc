/*
 * Reads and writes the small JSON records that an installation keeps under its data directory.
 * Each reader joins the directory with a fixed relative name, reads within that record's bound and
 * parses the bytes, so a caller gets an error, an empty optional for a file that is not there, or
 * the record. Writers hand write_private_file the bytes they expect to find in the file.
 * replace_launch_spec runs neither validate_launch_paths nor encode_launch_spec, so a caller must
 * check and encode a launch record before storing it.
 */
#include "platform/installation/record_files.h"

#include "domain/installation/record_text.h"
#include "domain/json/record.h"
#include "domain/text/utf8.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform::installation {
// Both "/data" and "/data/" give "/data/control/launch.json" for that file. data_dir must not be
// empty: the separator would still be added and the path would start at the root.
std::string file_in(std::string_view data_dir, std::string_view file) {
  std::string path(data_dir);
  if (!path.ends_with('/')) path += '/';
  path += file;
  return path;
}

namespace {

template <class T>
Result<std::optional<T>> read_record(std::string_view data_dir, std::string_view file,
                                     std::size_t bound, std::string_view invalid_text) {
  auto bytes = read_private_file_in(file_in(data_dir, file), bound);
  if (!bytes) return std::unexpected(bytes.error());
  // The outer result tells a failed read, the inner optional a missing file. Absence is a normal
  // state here and must not reach the parser as empty text.
  if (!*bytes) return std::optional<T>();
  auto record = domain::installation::parse_record<T>(**bytes, invalid_text);
  if (!record) return std::unexpected(record.error());
  return std::optional<T>(std::move(*record));
}

// A program named as a client: with the extension "exe", or the desktop
// program of an installed package, which has none on this platform.
bool is_client_program(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == kPackageClientName) return true;
  // The last dot decides and case counts: "/opt/a.exe" passes, while "a.exe.bak" and "a.EXE" do
  // not.
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "exe";
}

}  // namespace

Result<std::optional<model::Binding>> read_binding(std::string_view data_dir) {
  return read_record<model::Binding>(data_dir, kBindingFile, kBindingBound, model::kInvalidBinding);
}

Result<std::optional<model::Publication>> read_publication(std::string_view data_dir) {
  return read_record<model::Publication>(data_dir, kPublicationFile, kPublicationBound,
                                         model::kInvalidPublication);
}

Result<std::optional<model::Prepared>> read_prepared(std::string_view data_dir) {
  return read_record<model::Prepared>(data_dir, kPreparedFile, kPreparedBound,
                                      model::kInvalidPrepared);
}

Result<std::optional<domain::model::Receipt>> read_receipt(std::string_view data_dir) {
  return read_record<domain::model::Receipt>(data_dir, kReceiptFile, kReceiptBound, kInvalidReceipt);
}

Result<std::optional<model::Development>> read_development(std::string_view data_dir,
                                                           std::string_view invalid_text) {
  auto file = read_development_file(data_dir, invalid_text);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::optional<model::Development>();
  return std::optional<model::Development>(std::move((*file)->record));
}

Result<std::optional<model::LaunchSpec>> read_launch_spec(std::string_view data_dir) {
  return read_record<model::LaunchSpec>(data_dir, kLaunchSpecFile, kLaunchSpecBound,
                                        model::kInvalidLaunchSpec);
}

Result<std::optional<DevelopmentFile>> read_development_file(std::string_view data_dir,
                                                             std::string_view invalid_text) {
  auto bytes = read_private_file_in(file_in(data_dir, kDevelopmentFile), kDevelopmentBound);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<DevelopmentFile>();
  auto record = domain::installation::parse_record<model::Development>(**bytes, invalid_text);
  if (!record) return std::unexpected(record.error());
  // The text is kept as it was read: encoding the record again could differ in spacing, and
  // `expected` in write_development stands for the file's actual text.
  return std::optional<DevelopmentFile>(DevelopmentFile{std::move(**bytes), std::move(*record)});
}

std::string development_text(const model::Development& record) {
  return domain::json::to_text(record);
}

Result<void> write_development(std::string_view data_dir, const model::Development& record,
                               const std::optional<std::string>& expected) {
  return write_private_file(file_in(data_dir, kDevelopmentFile), development_text(record), expected);
}

Result<void> validate_launch_paths(const model::LaunchSpec& spec) {
  const std::string_view required[] = {spec.data_dir, spec.resources, spec.service_binary};
  // A separate first pass, so a relative path among the three gets this message even when an
  // earlier path would fail the private path check.
  for (std::string_view path : required) {
    if (!path.starts_with('/')) return fail("Launch paths must be absolute");
  }
  for (std::string_view path : required) {
    if (auto ok = validate_private_path(path); !ok) return ok;
  }
  // The GUI is optional; the lines below may dereference gui_app because of this return.
  if (!spec.gui_app) return {};
  if (auto ok = validate_private_path(*spec.gui_app); !ok) return ok;
  if (!spec.gui_app->starts_with('/') || !is_client_program(*spec.gui_app)) {
    return fail("GUI must be an explicitly configured platform client");
  }
  return {};
}

Result<std::string> encode_launch_spec(const model::LaunchSpec& spec) {
  using domain::text::is_valid_utf8;
  // POSIX paths are arbitrary bytes, but JSON text has to be UTF-8, so such a path could not be
  // stored faithfully.
  if (!is_valid_utf8(spec.data_dir) || !is_valid_utf8(spec.resources) ||
      !is_valid_utf8(spec.service_binary) || (spec.gui_app && !is_valid_utf8(*spec.gui_app))) {
    return fail("path contains invalid UTF-8 characters");
  }
  return model::launch_spec_text(spec);
}

Result<void> replace_record_file(std::string_view data_dir, std::string_view file, std::string_view text) {
  const std::string path = file_in(data_dir, file);
  // The bytes found now become the expected ones of the write; an absent file passes an empty
  // optional. The general file bound applies here, so the caller must keep `text` within the bound
  // that the record's own reader uses.
  auto current = read_private_file_in(path, kPrivateFileBound);
  if (!current) return std::unexpected(current.error());
  return write_private_file(path, text, *current);
}

Result<void> replace_launch_spec(std::string_view data_dir, std::string_view text) {
  return replace_record_file(data_dir, kLaunchSpecFile, text);
}

}  // namespace vurn::platform::installation
