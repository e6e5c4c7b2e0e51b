#include "service/execution_ownership.h"

#include <optional>

#include "domain/installation/value_forms.h"
#include "platform/installation/development_ownership.h"
#include "platform/canonical_path.h"
#include "platform/installation/record_files.h"
#include "platform/private_path.h"
#include "platform/user_identity.h"

namespace vurn::service {
namespace {

namespace installation = platform::installation;
using domain::installation::same_path;

// The record belongs to this user and this data directory.
Result<void> check_owner(std::string_view data_dir, std::string_view user_sid,
                         std::string_view record_dir, std::string_view unavailable,
                         std::string_view mismatch) {
  auto dir = platform::canonical_path(data_dir, unavailable);
  if (!dir) return std::unexpected(dir.error());
  if (user_sid != platform::current_user_sid() || !same_path(*dir, record_dir)) {
    return fail(std::string(mismatch));
  }
  return {};
}

// A record that was read passes its value rule and belongs to this user and
// data directory; absent stays absent.
template <class T>
Result<std::optional<T>> checked(Result<std::optional<T>> read,
                                 std::string_view (*value_error)(const T&), std::string_view data_dir,
                                 std::string_view unavailable, std::string_view mismatch) {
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

Result<void> check_publication(std::string_view data_dir) {
  auto publication = checked(installation::read_publication(data_dir),
                             &domain::installation::publication_value_error, data_dir,
                             "Publication data unavailable",
                             "Publication intent belongs to another user/dataset");
  if (!publication) return std::unexpected(publication.error());
  if (*publication && (*publication)->phase != "ready") {
    return fail("Installation publication is pending; reconcile it before execution");
  }
  return {};
}

Result<void> check_prepared(std::string_view data_dir) {
  auto prepared = checked(installation::read_prepared(data_dir),
                          &domain::installation::prepared_value_error, data_dir,
                          "Data directory unavailable", "Prepared data belongs to another user/directory");
  if (!prepared) return std::unexpected(prepared.error());
  if (*prepared) {
    return fail("Production data preparation is offline; publish installed ownership before execution");
  }
  return {};
}

}  // namespace

Result<void> check_no_binding(std::string_view data_dir) {
  auto binding = checked(installation::read_binding(data_dir),
                         &domain::installation::binding_value_error, data_dir,
                         "Installed Windows data path unavailable",
                         "Windows installed ownership differs from this user/dataset");
  if (!binding) return std::unexpected(binding.error());
  if (*binding) return fail(std::string(kBindingNotAvailable));
  return {};
}

Result<std::string> check_execution_ownership(std::string_view data_dir) {
  if (auto ok = platform::validate_private_path(data_dir); !ok) return std::unexpected(ok.error());
  if (auto ok = check_publication(data_dir); !ok) return std::unexpected(ok.error());
  if (auto ok = check_no_binding(data_dir); !ok) return std::unexpected(ok.error());
  if (auto ok = check_prepared(data_dir); !ok) return std::unexpected(ok.error());
  return installation::check_development_dataset(data_dir);
}

Result<void> develop_ownership_in(std::string_view data_dir) {
  auto dir = check_execution_ownership(data_dir);
  if (!dir) return std::unexpected(dir.error());
  auto owned = installation::check_dataset_marker(*dir);
  if (!owned) return std::unexpected(owned.error());
  if (*owned) return {};
  return installation::create_development_ownership(*dir);
}

}  // namespace vurn::service
