#include "app/router/logged_failure.h"

#include <algorithm>
#include <array>

#include "app/actions/history_actions.h"
#include "app/actions/mail_actions.h"
#include "app/actions/notification_actions.h"
#include "app/actions/reminder_actions.h"
#include "app/core/connection_checks/connection_checks.h"
#include "app/core/providers/available_voices.h"
#include "app/history/history_guard.h"
#include "app/lifecycle/service_start.h"
#include "app/mail_review/plan.h"
#include "app/mail_setup/save_mail_setup.h"
#include "app/playback/reminder_time.h"
#include "app/router/dispatcher.h"
#include "app/shortcuts/shortcuts.h"
#include "domain/model/mail_config_errors.h"
#include "domain/model/settings_validation.h"
#include "integrations/ai/reminder_draft.h"
#include "integrations/ai/summary_service.h"
#include "integrations/http/provider_error.h"
#include "integrations/speech/speech_credentials.h"
#include "integrations/speech/voice_list.h"
#include "platform/installation/binding_checks.h"
#include "platform/private_files/private_persist_error.h"
#include "storage/sqlite/disk_full.h"
#include "storage/stores/credentials/save_provider_credential.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::router {
namespace {

namespace model = domain::model;

// Constants only: a text made at run time (with a value in it) never belongs
// here, however fixed its wording looks.
constexpr auto kFixedTexts = std::to_array<std::string_view>({
    // The dispatcher's own refusals.
    kUnknownActionText,
    kInvalidActionParameters,
    kInvalidReminderQuery,
    kInvalidReminderBatch,
    kInvalidReminderDescription,
    kInvalidReminderAction,
    kInvalidReminderEdit,
    kInvalidMailDraftIdentity,
    kExpectedReminderText,
    // A full disk (SQLite's words, the private files' words).
    storage::sqlite::kDiskFullText,
    platform::kPrivateDiskFullText,
    // The history lock and its password.
    history::kUnlockHistoryFirstText,
    actions::kPasswordTooLongText,
    actions::kTooManyAttemptsText,
    actions::kStateChangedText,
    actions::kWrongPasswordText,
    actions::kPasswordLengthText,
    actions::kRelockedText,
    actions::kBackgroundTaskFailedText,
    // Sources: one that is not there, connection tests, notification applications.
    storage::db_sources::kSourceNotFoundText,
    core::kUnknownConnectionKindText,
    core::kMailSourceMissingText,
    mail_review::kChooseMailSourceText,
    actions::kNotificationRecheckFailedText,
    actions::kAppListUnreadableText,
    actions::kAppListInvalidText,
    actions::kPickAppsText,
    actions::kNotificationSourceMissingText,
    actions::kAppGoneText,
    actions::kAppNameUnusableText,
    actions::kAppAlreadyAddedText,
    // Start at login, on a data directory that is not a bound installation.
    platform::installation::kPublicationPendingText,
    platform::installation::kNotBoundText,
    platform::installation::kRecoveryRequiredText,
    lifecycle::kLoginStartupOwnerText,
    lifecycle::kLoginStartupNotInstalledText,
    // The global shortcuts: a manager that is not there (its display gone).
    shortcuts::kManagerNotReadyText,
    shortcuts::kManagerUnavailableText,
    shortcuts::kRestoreFailedText,
    // The summary service's configuration, as its connection tests refuse it.
    integrations::kSummaryModelRequiredText,
    integrations::kSummaryKeyMissingText,
    integrations::kSummaryUrlInvalidText,
    integrations::kSummaryUrlMovedText,
    integrations::kFallbackUrlInvalidText,
    integrations::kFallbackUrlMovedText,
    integrations::kFallbackOffText,
    integrations::kFallbackReusedKeyMissingText,
    integrations::kFallbackKeyMissingText,
    // A provider that could not be reached or did not answer in time (a
    // connection test's usual failure); its phase is on the request's own line.
    integrations::kProviderUnreachableText,
    integrations::kProviderUnreachableUserText,
    integrations::kProviderTimedOutText,
    // Credentials: one the launch environment sets is not saved over.
    storage::db_credentials::kLaunchEnvironmentCredentialText,
    // The voice list.
    integrations::speech::kMiniMaxKeyMissingText,
    integrations::speech::kVoiceListUrlInvalidText,
    integrations::speech::kVoiceStatusMissingText,
    integrations::speech::kVoiceListMissingText,
    integrations::speech::kVoiceListFormatText,
    integrations::speech::kVoiceIdMissingText,
    core::kVoiceEndpointChangedText,
    // Reminders.
    actions::kReminderTextLengthText,
    actions::kReminderTimeText,
    actions::kReminderPageSizeText,
    actions::kLocalZoneText,
    actions::kDescriptionText,
    actions::kDraftServiceText,
    integrations::kDraftTimeoutText,
    playback::kInvalidReminderTimeText,
    playback::kReminderPickerExpiredText,
    playback::kReminderUnavailableText,
    // Mail set-up and the checks of a mail draft.
    actions::kMailEnvManagedText,
    mail_setup::kNotMailEditableText,
    mail_setup::kInvalidDraftIdText,
    mail_setup::kInvalidMailConfigText,
    mail_setup::kInvalidExistingConfigText,
    mail_setup::kNameTooLongText,
    mail_setup::kNameRequiredText,
    mail_setup::kPasswordRequiredText,
    mail_setup::kPasswordMissingText,
    mail_setup::kPasswordInvalidText,
    mail_setup::kCredentialReferenceInvalidText,
    model::kMailConfigRequiredText,
    model::kMailAuthModeText,
    model::kMailHostPortText,
    model::kMailLoginText,
    model::kMailSecretEnvText,
});

}  // namespace

std::string_view logged_failure_detail(std::string_view text) {
  if (std::ranges::find(kFixedTexts, text) != kFixedTexts.end()) return text;
  if (domain::model::is_settings_refusal_text(text)) return text;
  return "redacted";
}

}  // namespace vurn::app::router
