#include "domain/installation/install_journal.h"

#include "domain/installation/value_forms.h"

namespace vurn::domain::installation {
namespace {

std::string path_joined(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

}  // namespace

bool is_journal_phase(std::string_view phase) {
  return phase == "ready" || phase == "staged" || phase == "identity-registering" || phase == "identity-failed" ||
         phase == "identity-ready" || phase == "tasks-prepared";
}

bool same_owner(const Binding& a, const Binding& b) {
  Binding left = a;
  Binding right = b;
  left.phase = right.phase;
  left.data_dir = right.data_dir = "";
  left.package = right.package = "";
  return left == right && same_path(a.data_dir, b.data_dir) && same_path(a.package, b.package);
}

Result<void> validate_default_entry(const InstalledDefault& e) {
  if (!installed_default_valid(e)) return fail("Invalid per-user installed default identity");
  return {};
}

Result<InstalledDefault> installed_default_entry(const Binding& b) {
  if (const std::string_view error = binding_value_error(b); !error.empty()) return fail(std::string(error));
  if (b.development) return fail("Development ownership cannot claim the user's installed default");
  if (!b.signer_sha256) return fail("Installed signer missing");
  return InstalledDefault{1, b.user_sid, b.installation_id, b.database_id, b.data_dir, b.package, b.manifest_sha256,
                      *b.signer_sha256};
}

Result<void> check_default_transition(const DefaultTransition& t) {
  if (auto ok = validate_default_entry(t.next); !ok) return ok;
  if (!t.before) return {};
  if (auto ok = validate_default_entry(*t.before); !ok) return ok;
  if (t.before->user_sid != t.next.user_sid || !same_path(t.before->data_dir, t.next.data_dir) ||
      t.before->database_id != t.next.database_id) {
    return fail("Installed default cannot switch to another user/dataset during upgrade");
  }
  return {};
}

Result<void> check_default_belongs(const InstalledDefault& stored, const Binding& binding) {
  if (auto ok = validate_default_entry(stored); !ok) return ok;
  const char* differs = "Installed default differs from the ready data/package binding";
  if (binding.phase != "ready") return fail(differs);
  auto own = installed_default_entry(binding);
  if (!own) return std::unexpected(own.error());
  if (!same_installed_default(*own, stored)) return fail(differs);
  return {};
}

Result<bool> default_write_needed(const DefaultTransition& t, const std::optional<InstalledDefault>& stored) {
  if (auto ok = check_default_transition(t); !ok) return std::unexpected(ok.error());
  if (!stored) return true;
  if (same_installed_default(*stored, t.next)) return false;
  if (t.before && same_installed_default(*stored, *t.before)) return true;
  return fail("Another installed default appeared; no pointer was replaced");
}

Result<void> validate_journal(const Journal& j, std::string_view data_dir) {
  if (j.schema != 1 || !is_journal_phase(j.phase) || !same_path(j.next.data_dir, data_dir)) {
    return fail("Windows install journal identity/phase changed");
  }
  if (const std::string_view error = binding_value_error(j.next); !error.empty()) return fail(std::string(error));
  if (j.shortcuts) {
    if (auto ok = launcher::launcher_plan(*j.shortcuts, j.next); !ok) return ok;
  }
  if (j.default_entry) {
    if (auto ok = check_default_transition(*j.default_entry); !ok) return ok;
    auto own = j.next.development ? Result<InstalledDefault>(fail("")) : installed_default_entry(j.next);
    if (!own || !same_installed_default(*own, j.default_entry->next)) {
      return fail("Installed default transition differs from staged ownership");
    }
  }
  if (!is_absolute_path(j.backup) || !path_within(j.backup, path_joined(data_dir, "backups"))) {
    return fail("Windows journal backup does not belong to this dataset");
  }
  if (j.previous) {
    if (const std::string_view error = binding_value_error(*j.previous); !error.empty()) {
      return fail(std::string(error));
    }
    if (!same_path(j.previous->data_dir, data_dir) || j.previous->user_sid != j.next.user_sid) {
      return fail("Windows prior owner differs from staged user/dataset");
    }
  }
  return {};
}

}  // namespace vurn::domain::installation
