/*
 * Keeps the configuration as a Document in memory together with the exact text last read from or
 * written to config.toml, both in locked_ under config_lock_. load fills it from the files, or
 * from the database's values when they do not exist yet; each later save goes through
 * write_changed, which writes the file first and replaces the memory after. Writes over an
 * existing file pass the text they expect to find there, so that a hand edit is refused rather
 * than lost. security.json is not cached: its readers and setters read the file anew, and the
 * setters work under security_lock_.
 */
#include "storage/config/config_store.h"

#include <algorithm>
#include <utility>

#include "domain/model/settings_validation.h"
#include "platform/private_files/private_file.h"
#include "storage/config/revision_key.h"
#include "storage/config/security_document.h"
#include "storage/config/source_credentials.h"

namespace vurn::storage {

namespace {

using domain::model::Security;
using domain::model::Settings;
using domain::model::Source;

constexpr std::string_view kMailKind = "mail";
constexpr std::string_view kNotificationKind = "notification";

// The `bundle_id` text of a notification source's options, if any.
const std::string* notification_bundle_id(const Source& source) {
  if (source.kind != kNotificationKind) return nullptr;
  const auto* bundle = source.config.find("bundle_id");
  if (bundle == nullptr || !bundle->is_string()) return nullptr;
  // Points into the source's own config, so it is valid only while that source lives unchanged.
  return &bundle->as_string();
}

// Replaces in place, which keeps the order, but appends a new id at the end; callers sort
// afterwards.
void put_source(std::vector<Source>& sources, Source source) {
  auto same = std::ranges::find(sources, source.id, &Source::id);
  if (same != sources.end()) {
    *same = std::move(source);
  } else {
    sources.push_back(std::move(source));
  }
}

void sort_sources(std::vector<Source>& sources) {
  // By bytes, not by number: mail-10 comes before mail-2.
  std::ranges::stable_sort(sources, {}, &Source::id);
}

// The database has a source the user made (anything but the built-in one).
bool has_user_sources(const std::vector<Source>& sources) {
  return std::ranges::any_of(sources, [](const Source& s) { return s.id != domain::model::kLocalUiSourceId; });
}

// The existing file, read with one more rule than the document's own: a file
// without `sources` must not silently drop the sources the database has.
// A service URL the user wrote by hand is named with its key and the file.
Result<Document> read_existing_document(std::string_view text, const std::vector<Source>& stored_sources,
                                        const std::string& path) {
  auto root = parse_config_toml(text);
  if (!root) return std::unexpected(root.error());
  // Asked of the raw table, because the record turns an absent key into an empty list. An explicit
  // empty array passes even when the database has sources.
  if (!root->contains("sources") && has_user_sources(stored_sources)) return fail(kSourcesMissingText);
  auto document = Document::from_toml(*root);
  if (!document) return std::unexpected(document.error());
  if (auto valid = document->validate(); !valid) {
    auto url = domain::model::refused_service_url(document->settings);
    // validate gives only a text, so equal texts show that the refused URL is what stopped it; any
    // other failure keeps its own text.
    if (url && url->text == valid.error().message()) {
      return fail("config.toml 中的 " + std::string(url->key) + " 无效：" + url->text + "（文件 " + path + "）");
    }
    return std::unexpected(valid.error());
  }
  return document;
}

Result<std::string> encode_security(const Security& record) {
  auto text = security_to_json(record);
  if (!text) return fail(kCannotEncodeProtectionText);
  return std::move(*text);
}

}  // namespace

ConfigStore::ConfigStore(std::string data_dir, std::shared_ptr<Environment> environment, Document document,
                         std::string disk_text)
    : data_dir_(std::move(data_dir)),
      environment_(std::move(environment)),
      locked_{std::move(document), std::move(disk_text)} {}

std::string ConfigStore::file(std::string_view name) const {
  std::string path = data_dir_;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

Result<std::shared_ptr<ConfigStore>> ConfigStore::load(std::string_view data_dir, StoredConfiguration stored,
                                                       std::shared_ptr<Environment> environment) {
  if (auto created = platform::create_private_directory(data_dir); !created) {
    return std::unexpected(created.error());
  }
  // The constructor is private, so the store is built first and filled in.
  std::shared_ptr<ConfigStore> store(new ConfigStore(std::string(data_dir), std::move(environment), {}, {}));
  const std::string config_path = store->file(kConfigFileName);
  const std::string security_path = store->file(kSecurityFileName);
  const std::string marker_path = store->file(kFilesInitializedName);

  auto marker = platform::read_private_file_in(marker_path, kFilesInitializedBound);
  if (!marker) return std::unexpected(marker.error());
  const bool initialized = marker->has_value();
  // The marker says that both files have existed. A missing one is then a loss, and the load fails
  // instead of building it again from the database's values.
  if (initialized) {
    for (const std::string* path : {&config_path, &security_path}) {
      const std::size_t bound = path == &config_path ? kConfigFileBound : kSecurityFileBound;
      auto present = platform::read_private_file_in(*path, bound);
      if (!present) return std::unexpected(present.error());
      if (!*present) return fail(kMigratedFilesMissingText);
    }
  }

  auto config_text = platform::read_private_file_in(config_path, kConfigFileBound);
  if (!config_text) return std::unexpected(config_text.error());
  Document document;
  std::string disk_text;
  // A failed outer result is a read error, an empty inner value an absent file. Only the latter
  // starts the file from the database.
  if (!*config_text) {
    normalize_source_credentials(stored.sources);
    document.schema_version = kConfigDocumentVersion;
    document.client_theme_pending = true;
    document.settings = std::move(stored.settings);
    // Left false so that the step below also runs on the sources just taken over; a first start
    // thus writes the file twice.
    document.mail_ai_default_migrated = false;
    document.sources = std::move(stored.sources);
    auto text = document.to_toml();
    if (!text) return std::unexpected(text.error());
    if (auto written = platform::write_private_file(config_path, *text, std::nullopt); !written) {
      return std::unexpected(written.error());
    }
    disk_text = std::move(*text);
  } else {
    disk_text = std::move(**config_text);
    auto read = read_existing_document(disk_text, stored.sources, config_path);
    if (!read) return std::unexpected(read.error());
    document = std::move(*read);
  }

  // The switched sources and the flag go into one text, so the flag is not saved without the
  // switch. Once it is true, a mail source with summaries turned off stays that way.
  if (!document.mail_ai_default_migrated) {
    for (Source& source : document.sources) {
      if (source.kind == kMailKind) source.summary_enabled = true;
    }
    document.mail_ai_default_migrated = true;
    auto text = document.to_toml();
    if (!text) return std::unexpected(text.error());
    if (auto written = platform::write_private_file(config_path, *text, disk_text); !written) {
      return std::unexpected(written.error());
    }
    disk_text = std::move(*text);
  }

  auto security_text = platform::read_private_file_in(security_path, kSecurityFileBound);
  if (!security_text) return std::unexpected(security_text.error());
  if (!*security_text) {
    Security record{std::move(stored.history_password_hash), std::move(stored.source_token_hashes)};
    auto text = encode_security(record);
    if (!text) return std::unexpected(text.error());
    if (auto written = platform::write_private_file(security_path, *text, std::nullopt); !written) {
      return std::unexpected(written.error());
    }
  }
  // Reads the file back even when it was just written, to prove that it parses; the record is
  // dropped, as later calls read it again.
  if (auto checked = store->read_security_file(kProtectionMissingText); !checked) {
    return std::unexpected(checked.error());
  }

  auto revision_key = load_revision_key(store->file(kRevisionKeyFileName));
  if (!revision_key) return std::unexpected(revision_key.error());
  store->revision_key_ = std::move(*revision_key);

  // Written last: a load that fails earlier leaves no marker, and the next one reads the files
  // that exist and creates the rest.
  if (!initialized) {
    if (auto written = platform::write_private_file(marker_path, kFilesInitializedContent, std::nullopt);
        !written) {
      return std::unexpected(written.error());
    }
  }

  store->locked_ = Locked{std::move(document), std::move(disk_text)};
  return store;
}

Result<ConfigRestorePoint> ConfigStore::snapshot() const {
  auto guard = config_lock_.lock(kConfigUnavailableText);
  if (!guard) return std::unexpected(guard.error());
  return ConfigRestorePoint{locked_.document, locked_.disk_text};
}

Result<void> ConfigStore::restore(const ConfigRestorePoint& point) {
  auto guard = config_lock_.lock(kConfigUnavailableText);
  if (!guard) return std::unexpected(guard.error());
  // Expects the text this store last read or wrote, not the point's. On failure the memory keeps
  // the newer document, and the mark stops later saves. mark_out_of_sync runs with config_lock_
  // held, so it must not take that lock.
  if (auto written = platform::write_private_file(file(kConfigFileName), point.disk_text, locked_.disk_text);
      !written) {
    mark_out_of_sync();
    return written;
  }
  locked_ = Locked{point.document, point.disk_text};
  return {};
}

// Works on a copy, so a refused document or a failed write leaves locked_ as it was. The change
// runs with config_lock_ held and must not call snapshot, restore or another save, which would
// wait for the same lock.
template <class Change>
Result<void> ConfigStore::write_changed(Change&& change) {
  if (is_out_of_sync()) return fail(kConfigOutOfSyncText);
  auto guard = config_lock_.lock(kConfigUnavailableText);
  if (!guard) return std::unexpected(guard.error());
  Document next = locked_.document;
  change(next);
  auto text = next.to_toml();
  if (!text) return std::unexpected(text.error());
  if (auto written = platform::write_private_file(file(kConfigFileName), *text, locked_.disk_text); !written) {
    return written;
  }
  locked_ = Locked{std::move(next), std::move(*text)};
  return {};
}

Result<void> ConfigStore::save_settings(const Settings& settings, bool clear_theme_pending) {
  return write_changed([&](Document& next) {
    // Compared before the settings are replaced, or the themes would always be equal. A save that
    // changes the theme ends the waiting even with clear_theme_pending false.
    if (clear_theme_pending || settings.theme != next.settings.theme) next.client_theme_pending = false;
    next.settings = settings;
  });
}

Result<Source> ConfigStore::save_source(const Source& source) {
  // The normaliser takes a list, so the source goes through a list of one; the caller gets the
  // normalised source back.
  std::vector<Source> normalized{source};
  normalize_source_credentials(normalized);
  Source saved = std::move(normalized.front());
  if (const std::string* bundle = notification_bundle_id(saved)) {
    // snapshot releases config_lock_ before write_changed takes it. The id test below lets a
    // source be saved again with the app it already has.
    auto point = snapshot();
    if (!point) return std::unexpected(point.error());
    const bool taken = std::ranges::any_of(point->document.sources, [&](const Source& other) {
      const std::string* other_bundle = notification_bundle_id(other);
      return other.id != saved.id && other_bundle != nullptr && *other_bundle == *bundle;
    });
    if (taken) return fail(kDuplicateNotificationAppText);
  }
  auto written = write_changed([&](Document& next) {
    put_source(next.sources, saved);
    sort_sources(next.sources);
  });
  if (!written) return std::unexpected(written.error());
  return saved;
}

// One write for all, so they are taken over together or not at all. Sources are stored as passed,
// without the normalising of save_source; of two with the same id the later wins.
Result<void> ConfigStore::save_sources(const std::vector<Source>& sources) {
  return write_changed([&](Document& next) {
    for (const Source& source : sources) put_source(next.sources, source);
    sort_sources(next.sources);
  });
}

Result<void> ConfigStore::remove_source(std::string_view id) {
  return write_changed([&](Document& next) { std::erase_if(next.sources, [&](const Source& s) { return s.id == id; }); });
}

bool ConfigStore::client_theme_pending() const {
  auto guard = config_lock_.lock(kConfigUnavailableText);
  return guard && locked_.document.client_theme_pending;
}

// Returns the bytes beside the record, since a setter must hand them to write_security as the
// expected text. The caller chooses the text for an absent file.
Result<ConfigStore::SecurityFile> ConfigStore::read_security_file(const char* missing_text) const {
  auto bytes = platform::read_private_file_in(file(kSecurityFileName), kSecurityFileBound);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return fail(missing_text);
  auto record = parse_security_document(**bytes);
  if (!record) return std::unexpected(record.error());
  return SecurityFile{std::move(**bytes), std::move(*record)};
}

Result<std::string> ConfigStore::write_security(const Security& record, const std::string& expected) {
  auto text = encode_security(record);
  if (!text) return std::unexpected(text.error());
  if (auto written = platform::write_private_file(file(kSecurityFileName), *text, expected); !written) {
    return std::unexpected(written.error());
  }
  // The text goes back so that set_source_token_hash can keep it as the written half of its
  // restore point.
  return std::move(*text);
}

Result<std::optional<std::string>> read_security(const ConfigStore& store) {
  auto current = store.read_security_file(kHistoryProtectionMissingText);
  if (!current) return std::unexpected(current.error());
  return std::move(current->record.history_password_hash);
}

Result<std::map<std::string, std::string>> ConfigStore::security() const {
  auto current = read_security_file(kProtectionMissingText);
  if (!current) return std::unexpected(current.error());
  return std::move(current->record.source_token_hashes);
}

Result<void> ConfigStore::set_history_protection(std::string_view hash) {
  // Held from the read to the write, so that two setters cannot start from the same bytes. The
  // token hashes are written back as read.
  auto guard = security_lock_.lock(kHistoryProtectionSavingText);
  if (!guard) return std::unexpected(guard.error());
  auto current = read_security_file(kHistoryProtectionMissingText);
  if (!current) return std::unexpected(current.error());
  current->record.history_password_hash = std::string(hash);
  auto written = write_security(current->record, current->bytes);
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<SecurityRestorePoint> ConfigStore::set_source_token_hash(std::string_view source_id,
                                                                std::string_view hash) {
  auto guard = security_lock_.lock(kProtectionSavingText);
  if (!guard) return std::unexpected(guard.error());
  auto current = read_security_file(kProtectionMissingText);
  if (!current) return std::unexpected(current.error());
  current->record.source_token_hashes.insert_or_assign(std::string(source_id), std::string(hash));
  auto written = write_security(current->record, current->bytes);
  if (!written) return std::unexpected(written.error());
  return SecurityRestorePoint{std::move(current->bytes), std::move(*written)};
}

Result<void> ConfigStore::restore_security(const SecurityRestorePoint& point) {
  auto guard = security_lock_.lock(kProtectionSavingText);
  if (!guard) return std::unexpected(guard.error());
  // Goes through only while the file still holds what the setter wrote, so a later change is not
  // overwritten.
  return platform::write_private_file(file(kSecurityFileName), point.before, point.written);
}

}  // namespace vurn::storage
