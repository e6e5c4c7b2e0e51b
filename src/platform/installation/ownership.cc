/*
 * Reads the binding, publication and preparation records of a data directory and passes them on
 * only when they satisfy their value rule and name the current user and that directory. The
 * readers share one path: `checked` takes the result of a raw read, applies the rule, then calls
 * `check_owner`. An absent record is a success holding an empty optional, so callers test the
 * result first and the optional second. `read_installation_binding` adds checks of the package
 * path, and `check_pending_publication` turns the publication's phase into a go or stop.
 */
#include "platform/installation/ownership.h"

#include "domain/installation/value_forms.h"
#include "platform/files/canonical_path.h"
#include "platform/files/executor_lock.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/record_files.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform::installation {
namespace {

using domain::installation::same_path;

// The record belongs to this user and this data directory.
Result<void> check_owner(std::string_view data_dir, std::string_view user_sid,
                         std::string_view record_dir, std::string_view unavailable,
                         std::string_view mismatch) {
  // Resolved first, so a data directory given through a link still matches a record that stores
  // the canonical path.
  auto dir = canonical_path(data_dir, unavailable);
  if (!dir) return std::unexpected(dir.error());
  if (user_sid != current_user_sid() || !same_path(*dir, record_dir)) return fail(std::string(mismatch));
  return {};
}

// A record that was read passes its value rule and belongs to this user and
// data directory; absent stays absent.
template <class T>
Result<std::optional<T>> checked(Result<std::optional<T>> read,
                                 std::string_view (*value_error)(const T&), std::string_view data_dir,
                                 std::string_view unavailable, std::string_view mismatch) {
  // A failed read and an absent record both leave here unchanged; below, both dereferences are
  // valid.
  if (!read || !*read) return read;
  const T& record = **read;
  if (const std::string_view error = value_error(record); !error.empty()) {
    return fail(std::string(error));
  }
  if (auto ok = check_owner(data_dir, record.user_sid, record.data_dir, unavailable, mismatch); !ok) {
    return std::unexpected(ok.error());
  }
  return read;
}

}  // namespace

Result<std::optional<model::Binding>> read_owned_binding(std::string_view data_dir) {
  return checked(read_binding(data_dir), &model::binding_value_error, data_dir,
                 "Installed Windows data path unavailable",
                 "Windows installed ownership differs from this user/dataset");
}

Result<std::optional<model::Binding>> read_installation_binding(std::string_view data_dir) {
  if (auto ok = validate_private_path(data_dir); !ok) return std::unexpected(ok.error());
  auto binding = read_owned_binding(data_dir);
  if (!binding || !*binding) return binding;
  const model::Binding& record = **binding;
  // In these phases the package may already be partly or wholly gone, so only the form of its path
  // is checked; resolving it could block an uninstall from being resumed.
  if (record.phase == "removing" || record.phase == "uninstalled") {
    if (auto ok = validate_private_path(record.package); !ok) return std::unexpected(ok.error());
    return binding;
  }
  if (auto held = hold_private_ancestors(record.package); !held) return std::unexpected(held.error());
  auto package = canonical_path(record.package, "Installed package unavailable");
  if (!package) return std::unexpected(package.error());
  // A stored path that leads through a link resolves to a different one and is refused.
  if (!same_path(*package, record.package)) return fail("Installed Windows package must be canonical");
  return binding;
}

Result<std::optional<model::Publication>> read_owned_publication(std::string_view data_dir) {
  return checked(read_publication(data_dir), &model::publication_value_error, data_dir,
                 "Publication data unavailable", "Publication intent belongs to another user/dataset");
}

// Checks values only: the user and data directory are not compared here.
Result<void> check_publication_intent(const model::Publication& publication) {
  if (const std::string_view error = model::publication_value_error(publication); !error.empty()) {
    return fail(std::string(error));
  }
  return {};
}

Result<std::optional<model::Prepared>> read_preparation_marker(std::string_view data_dir) {
  return checked(read_prepared(data_dir), &model::prepared_value_error, data_dir, "Prepared directory unavailable",
                 "Prepared data belongs to another user/directory");
}

Result<std::string> check_pending_publication(std::string_view data_dir) {
  auto publication = read_owned_publication(data_dir);
  if (!publication) return std::unexpected(publication.error());
  // No publication at all passes, as does "ready"; any other phase stops execution.
  if (*publication && (*publication)->phase != "ready") {
    return fail("Installation publication is pending; reconcile it before execution");
  }
  // The path as the caller gave it, not its canonical form.
  return std::string(data_dir);
}

}  // namespace vurn::platform::installation
