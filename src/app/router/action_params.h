/*
 * Pairs plain parameter structs with json::Record specialisations that give the JSON reader their
 * member names, their order and which values may be missing. The structs come first and are what
 * the rest of the program handles; the specialisations follow in vurn::domain::json, the namespace
 * of the template they specialise. The order of the field() entries is the order of the array
 * form, so moving one changes what array callers must send, while the object form still reads. A
 * new member needs a field() entry as well: without one its key counts as unknown and the whole
 * params are refused.
 */
#pragma once
// The parameter records of the user actions and of the query methods that
// take a record. Each accepts the object form (members by name, unknown keys
// refused) and the array form (values in field order). A required field
// refuses null (save for `patch`, which takes any value); an optional one
// reads absent and null as no value; a defaulted one reads absent as its
// default, may be left off the end of an array, and refuses null unless its
// type is optional. Read with json::from_value; the reader's text never
// reaches a client.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/value.h"
#include "domain/model/agent.h"
#include "domain/model/automation.h"
#include "domain/model/notification_options.h"
#include "domain/model/reminder.h"
#include "domain/model/source.h"
#include "storage/stores/messages/query.h"

namespace vurn::app::router {

namespace json = domain::json;
namespace model = domain::model;

// A keyset position: a sort value and an identifier.
using PageCursor = std::pair<std::int64_t, std::string>;

// check_and_speak, lock_history, get_snapshot and the other actions without fields
struct NoParams {
  // The defaulted comparison goes member by member, so two NoParams are always equal. In the
  // records below it needs == on every member type, such as model::Source; where one lacks it, the
  // operator is deleted and comparing two records does not compile.
  friend bool operator==(const NoParams&, const NoParams&) = default;
};

// get_reminder_plans: its params are not read at all.
struct UnreadParams {
  // Unlike NoParams, this type has no Record specialisation below, so nothing here describes keys
  // to accept or refuse.
  friend bool operator==(const UnreadParams&, const UnreadParams&) = default;
};

// set_muted
struct MutedParams {
  // The braces start the flag at false; without them a MutedParams declared as a plain local would
  // hold an indeterminate value. JSON must still supply it, since the field is required.
  bool muted{};
  friend bool operator==(const MutedParams&, const MutedParams&) = default;
};

// configure_history_password, unlock_history
struct PasswordParams {
  std::string password;
  friend bool operator==(const PasswordParams&, const PasswordParams&) = default;
};

// update_settings; the patch may be null
struct PatchParams {
  // Absent and null differ here: {"patch": null} reads and holds a null value, while {} is refused
  // because the key itself is required.
  json::Value patch;
  friend bool operator==(const PatchParams&, const PatchParams&) = default;
};

// save_secret, secrets.set
struct SecretValueParams {
  std::string name;
  std::string value;
  // No value and an empty string stay apart: a missing key leaves the optional unset, while ""
  // sets it to a string of length zero.
  std::optional<std::string> expected_origin;
  friend bool operator==(const SecretValueParams&, const SecretValueParams&) = default;
};

// remove_secret, secrets.remove
struct SecretNameParams {
  std::string name;
  std::optional<std::string> expected_origin;
  friend bool operator==(const SecretNameParams&, const SecretNameParams&) = default;
};

// create_source
struct CreateSourceParams {
  std::string name;
  domain::model::SourceKindText kind;
  friend bool operator==(const CreateSourceParams&, const CreateSourceParams&) = default;
};

// save_source
struct SaveSourceParams {
  model::Source source;
  friend bool operator==(const SaveSourceParams&, const SaveSourceParams&) = default;
};

// rotate_source_token, get_source_token, delete_source, delete_automation, mail.drafts.discard, the mail review actions by id, retry_full_translation
struct IdParams {
  // Source, automation, mail draft, mail review and translation rows of the action table share
  // this record, so a field added here changes what each of those actions reads. An action that
  // needs more has a record of its own, as ReplayMailReviewParams shows.
  std::string id;
  friend bool operator==(const IdParams&, const IdParams&) = default;
};

// submit_speech, submit_sample
struct TextParams {
  std::string text;
  friend bool operator==(const TextParams&, const TextParams&) = default;
};

// create_reminder
struct CreateReminderParams {
  std::string text;
  // The record sets no range for the time or length for the text. Those limits surface as failures
  // of create_reminder, which map_action_error turns into invalid_reminder_time and
  // invalid_reminder_text.
  std::int64_t at{};
  friend bool operator==(const CreateReminderParams&, const CreateReminderParams&) = default;
};

// get_reminders
struct ReminderQuery {
  // Unset is kept apart from 0, so the code that runs the query can tell a missing offset or limit
  // from one given as zero.
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> limit;
  bool include_plans = false;
  friend bool operator==(const ReminderQuery&, const ReminderQuery&) = default;
};

// preview_reminder_batch, create_reminder_batch
struct BatchParams {
  model::Batch batch;
  friend bool operator==(const BatchParams&, const BatchParams&) = default;
};

// preview_reminders_from_text
struct ReminderTextParams {
  std::string text;
  std::string clarification;
  std::string timezone;
  std::string batch_id;
  friend bool operator==(const ReminderTextParams&, const ReminderTextParams&) = default;
};

// reminder_plan_action
struct ReminderPlanActionParams {
  std::string id;
  std::string action;
  friend bool operator==(const ReminderPlanActionParams&, const ReminderPlanActionParams&) = default;
};

// update_reminder_plan
struct UpdateReminderPlanParams {
  std::string id;
  model::PlanInput plan;
  // This revision travels inside the params. The row of update_reminder_plan has no_scope() and
  // the action is not one of those that need the request's expected_revision, so neither of those
  // two rules covers a plan.
  std::uint64_t revision{};
  friend bool operator==(const UpdateReminderPlanParams&, const UpdateReminderPlanParams&) = default;
};

// job_action
struct JobActionParams {
  std::string id;
  std::string action;
  // Three states: no value, false and true. Testing the optional itself asks whether a value was
  // sent, so {"confirm_private": false} passes such a test; value_or(false) asks whether it was
  // sent as true.
  std::optional<bool> confirm_private;
  std::optional<bool> reminder_only;
  friend bool operator==(const JobActionParams&, const JobActionParams&) = default;
};

// player_action, presence_action
struct ActionParams {
  // The record holds no list of accepted words, so an unknown one still reads and gets as far as
  // the action itself.
  std::string action;
  friend bool operator==(const ActionParams&, const ActionParams&) = default;
};

// test_connection
struct TestConnectionParams {
  std::string kind;
  std::optional<std::string> source_id;
  friend bool operator==(const TestConnectionParams&, const TestConnectionParams&) = default;
};

// save_automation
struct SaveAutomationParams {
  model::AutomationRule rule;
  friend bool operator==(const SaveAutomationParams&, const SaveAutomationParams&) = default;
};

// get_available_voices
struct RefreshParams {
  std::optional<bool> refresh;
  friend bool operator==(const RefreshParams&, const RefreshParams&) = default;
};

// get_camera_frame, stop_camera_preview
struct SessionParams {
  std::string session_id;
  friend bool operator==(const SessionParams&, const SessionParams&) = default;
};

// authorize_secret
struct SecretRefParams {
  // Kept apart from SecretNameParams because authorize_secret takes no expected_origin: {"name":
  // "a", "expected_origin": "b"} reads for remove_secret but is refused here as holding an unknown
  // key.
  std::string name;
  friend bool operator==(const SecretRefParams&, const SecretRefParams&) = default;
};

// clear_environment_override
struct VariableParams {
  std::string variable;
  friend bool operator==(const VariableParams&, const VariableParams&) = default;
};

// adopt_legacy_theme
struct ThemeParams {
  std::string theme;
  friend bool operator==(const ThemeParams&, const ThemeParams&) = default;
};

// save_notification_apps
struct NotificationAppsParams {
  std::vector<std::string> bundle_ids;
  // The save_notification_apps row spells "source_id" for both its scope and its target, so
  // renaming the JSON key means changing that row too.
  std::optional<std::string> source_id;
  std::optional<model::NotificationOptions> options;
  friend bool operator==(const NotificationAppsParams&, const NotificationAppsParams&) = default;
};

// get_automation_runs
struct AutomationRunsParams {
  std::optional<PageCursor> cursor;
  friend bool operator==(const AutomationRunsParams&, const AutomationRunsParams&) = default;
};

// mail_setup
struct MailSetupParams {
  // The mail_setup row finds its source under "draft" and "id", so this member's JSON key and the
  // row must change together.
  model::Source draft;
  std::string password;
  bool save{};
  friend bool operator==(const MailSetupParams&, const MailSetupParams&) = default;
};

// plan_mail_review
struct PlanMailReviewParams {
  std::string source_id;
  // Both ends are plain strings at this level. Neither their format nor their order, such as from
  // lying after through, is checked by the record.
  std::string from;
  std::string through;
  friend bool operator==(const PlanMailReviewParams&, const PlanMailReviewParams&) = default;
};

// get_mail_review_items
struct MailReviewItemsParams {
  std::string id;
  std::optional<std::uint32_t> before;
  std::optional<std::string> category;
  friend bool operator==(const MailReviewItemsParams&, const MailReviewItemsParams&) = default;
};

// get_mail_review_body
struct MailReviewBodyParams {
  std::string id;
  std::uint32_t uid{};
  friend bool operator==(const MailReviewBodyParams&, const MailReviewBodyParams&) = default;
};

// replay_mail_review_summary
struct ReplayMailReviewParams {
  std::string id;
  std::string request_id;
  friend bool operator==(const ReplayMailReviewParams&, const ReplayMailReviewParams&) = default;
};

// save_sms_topics
struct SmsTopicsParams {
  std::string source_id;
  std::vector<std::string> topics;
  friend bool operator==(const SmsTopicsParams&, const SmsTopicsParams&) = default;
};

// get_mail_original, recover_mail_summary
struct MailEventParams {
  std::string job_id;
  std::string event_id;
  friend bool operator==(const MailEventParams&, const MailEventParams&) = default;
};

// get_summary_evidence
struct SummaryEvidenceParams {
  std::string id;
  std::string event_id;
  friend bool operator==(const SummaryEvidenceParams&, const SummaryEvidenceParams&) = default;
};

// prepare_reading_points
struct ReadingPointsParams {
  std::string id;
  bool retry{};
  friend bool operator==(const ReadingPointsParams&, const ReadingPointsParams&) = default;
};

// "operations.list"
struct OperationQuery {
  // The initialiser is the default itself: when the key is absent the reader leaves the limit at
  // 50. No upper bound is set here.
  std::uint64_t limit = 50;
  std::optional<PageCursor> before;
  std::optional<std::string> state;
  friend bool operator==(const OperationQuery&, const OperationQuery&) = default;
};

// "messages.list": the message store's query record.
using MessageQuery = storage::db_messages::MessageQuery;

// "agent.receive"
struct AgentDelivery {
  model::Signal signal;
  std::optional<std::string> text;
  friend bool operator==(const AgentDelivery&, const AgentDelivery&) = default;
};

}  // namespace vurn::app::router

namespace vurn::domain::json {

// Parameter records refuse unknown keys.
struct ParamsRecord : RecordDefaults {
  // Belongs to the record that derives from it and says nothing about the keys of a nested type
  // such as model::Source. A new params record must derive from ParamsRecord, not from
  // RecordDefaults directly, to be sure of this setting.
  static constexpr bool deny_unknown = true;
};

template <>
struct Record<app::router::NoParams> : ParamsRecord {
  using T = app::router::NoParams;
  static constexpr std::string_view name = "NoParams";
  // With an empty field list, {} and [] read, and an object with any key, such as {"a": 1}, is
  // refused.
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<app::router::MutedParams> : ParamsRecord {
  using T = app::router::MutedParams;
  static constexpr std::string_view name = "MutedParams";
  // An entry ties a JSON key to a member pointer. The compiler checks the pointer but not the
  // spelling of the key, so a typing slip in the string builds and then refuses the right key at
  // run time.
  static constexpr auto fields = std::tuple{
      field("muted", &T::muted),
  };
};

template <>
struct Record<app::router::PasswordParams> : ParamsRecord {
  using T = app::router::PasswordParams;
  static constexpr std::string_view name = "PasswordParams";
  static constexpr auto fields = std::tuple{
      field("password", &T::password),
  };
};

template <>
struct Record<app::router::PatchParams> : ParamsRecord {
  using T = app::router::PatchParams;
  static constexpr std::string_view name = "PatchParams";
  // Left at the default presence, so the key must be there; that null passes comes from
  // json::Value being able to hold it.
  static constexpr auto fields = std::tuple{
      field("patch", &T::patch),
  };
};

template <>
struct Record<app::router::SecretValueParams> : ParamsRecord {
  using T = app::router::SecretValueParams;
  static constexpr std::string_view name = "SecretValueParams";
  // Defaulted rather than optional, so that an array may stop early: ["n", "v"] reads with no
  // expected_origin, the same as ["n", "v", null]. Name comes before value, and swapping these two
  // entries would still compile and read, but would store each string in the other's place for
  // array callers.
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("value", &T::value),
      field("expected_origin", &T::expected_origin, Presence::kDefaulted),
  };
};

template <>
struct Record<app::router::SecretNameParams> : ParamsRecord {
  using T = app::router::SecretNameParams;
  static constexpr std::string_view name = "SecretNameParams";
  // As with SecretValueParams, the array ["n"] is enough. This field has to stay last, since a
  // value can be left off only at the end.
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("expected_origin", &T::expected_origin, Presence::kDefaulted),
  };
};

template <>
struct Record<app::router::CreateSourceParams> : ParamsRecord {
  using T = app::router::CreateSourceParams;
  static constexpr std::string_view name = "CreateSourceParams";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("kind", &T::kind),
  };
};

template <>
struct Record<app::router::SaveSourceParams> : ParamsRecord {
  using T = app::router::SaveSourceParams;
  static constexpr std::string_view name = "SaveSourceParams";
  // The save_source row spells "source" and then "id" for its scope and target, so this key is
  // also part of the action table.
  static constexpr auto fields = std::tuple{
      field("source", &T::source),
  };
};

template <>
struct Record<app::router::IdParams> : ParamsRecord {
  using T = app::router::IdParams;
  static constexpr std::string_view name = "IdParams";
  // The object form is {"id": "x"} and the array form ["x"]; a bare string "x" is neither.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
  };
};

template <>
struct Record<app::router::TextParams> : ParamsRecord {
  using T = app::router::TextParams;
  static constexpr std::string_view name = "TextParams";
  static constexpr auto fields = std::tuple{
      field("text", &T::text),
  };
};

template <>
struct Record<app::router::CreateReminderParams> : ParamsRecord {
  using T = app::router::CreateReminderParams;
  static constexpr std::string_view name = "CreateReminderParams";
  // In an array the text comes first and the time second. Swapped values fail to read, because the
  // two types differ.
  static constexpr auto fields = std::tuple{
      field("text", &T::text),
      field("at", &T::at),
  };
};

template <>
struct Record<app::router::ReminderQuery> : ParamsRecord {
  using T = app::router::ReminderQuery;
  static constexpr std::string_view name = "ReminderQuery";
  // The presences differ on purpose of form: [null, 20] reads as no offset, a limit of 20 and
  // include_plans false. {"limit": null} reads as no limit, but {"include_plans": null} is
  // refused, as a plain bool cannot be without a value.
  static constexpr auto fields = std::tuple{
      field("offset", &T::offset, Presence::kOptional),
      field("limit", &T::limit, Presence::kOptional),
      field("include_plans", &T::include_plans, Presence::kDefaulted),
  };
};

template <>
struct Record<app::router::BatchParams> : ParamsRecord {
  using T = app::router::BatchParams;
  static constexpr std::string_view name = "BatchParams";
  static constexpr auto fields = std::tuple{
      field("batch", &T::batch),
  };
};

template <>
struct Record<app::router::ReminderTextParams> : ParamsRecord {
  using T = app::router::ReminderTextParams;
  static constexpr std::string_view name = "ReminderTextParams";
  // An object may leave out clarification, which then reads as an empty string, but null is
  // refused. An array cannot leave it out, because the required timezone and batch_id follow it:
  // all four values are needed, as in ["t", "", "z", "b"].
  static constexpr auto fields = std::tuple{
      field("text", &T::text),
      field("clarification", &T::clarification, Presence::kDefaulted),
      field("timezone", &T::timezone),
      field("batch_id", &T::batch_id),
  };
};

template <>
struct Record<app::router::ReminderPlanActionParams> : ParamsRecord {
  using T = app::router::ReminderPlanActionParams;
  static constexpr std::string_view name = "ReminderPlanActionParams";
  // Both values are strings, so in the array form nothing but their order tells the plan's id from
  // the action.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("action", &T::action),
  };
};

template <>
struct Record<app::router::UpdateReminderPlanParams> : ParamsRecord {
  using T = app::router::UpdateReminderPlanParams;
  static constexpr std::string_view name = "UpdateReminderPlanParams";
  // The array form is [id, plan, revision]. All are required, so an edit sent without a revision
  // fails to read and never counts as revision 0.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("plan", &T::plan),
      field("revision", &T::revision),
  };
};

template <>
struct Record<app::router::JobActionParams> : ParamsRecord {
  using T = app::router::JobActionParams;
  static constexpr std::string_view name = "JobActionParams";
  // The two flags are optional, not defaulted, so the leave-off rule for arrays does not cover
  // them: an array caller sends null in their places, as in ["a", "b", null, null]. In an object
  // they can simply be missing.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("action", &T::action),
      field("confirm_private", &T::confirm_private, Presence::kOptional),
      field("reminder_only", &T::reminder_only, Presence::kOptional),
  };
};

template <>
struct Record<app::router::ActionParams> : ParamsRecord {
  using T = app::router::ActionParams;
  static constexpr std::string_view name = "ActionParams";
  static constexpr auto fields = std::tuple{
      field("action", &T::action),
  };
};

template <>
struct Record<app::router::TestConnectionParams> : ParamsRecord {
  using T = app::router::TestConnectionParams;
  static constexpr std::string_view name = "TestConnectionParams";
  // An object with just kind reads with no source_id; the array form keeps the second place, as in
  // ["k", null].
  static constexpr auto fields = std::tuple{
      field("kind", &T::kind),
      field("source_id", &T::source_id, Presence::kOptional),
  };
};

template <>
struct Record<app::router::SaveAutomationParams> : ParamsRecord {
  using T = app::router::SaveAutomationParams;
  static constexpr std::string_view name = "SaveAutomationParams";
  static constexpr auto fields = std::tuple{
      field("rule", &T::rule),
  };
};

template <>
struct Record<app::router::RefreshParams> : ParamsRecord {
  using T = app::router::RefreshParams;
  static constexpr std::string_view name = "RefreshParams";
  // {} and {"refresh": null} both read as no value, which differs from an explicit false.
  static constexpr auto fields = std::tuple{
      field("refresh", &T::refresh, Presence::kOptional),
  };
};

template <>
struct Record<app::router::SessionParams> : ParamsRecord {
  using T = app::router::SessionParams;
  static constexpr std::string_view name = "SessionParams";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
  };
};

template <>
struct Record<app::router::SecretRefParams> : ParamsRecord {
  using T = app::router::SecretRefParams;
  static constexpr std::string_view name = "SecretRefParams";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
  };
};

template <>
struct Record<app::router::VariableParams> : ParamsRecord {
  using T = app::router::VariableParams;
  static constexpr std::string_view name = "VariableParams";
  static constexpr auto fields = std::tuple{
      field("variable", &T::variable),
  };
};

template <>
struct Record<app::router::ThemeParams> : ParamsRecord {
  using T = app::router::ThemeParams;
  static constexpr std::string_view name = "ThemeParams";
  static constexpr auto fields = std::tuple{
      field("theme", &T::theme),
  };
};

template <>
struct Record<app::router::NotificationAppsParams> : ParamsRecord {
  using T = app::router::NotificationAppsParams;
  static constexpr std::string_view name = "NotificationAppsParams";
  // An empty bundle_ids list is still a list and reads, while a missing one is refused. The other
  // two may be absent or null, which leaves them unset instead of filled with defaults.
  static constexpr auto fields = std::tuple{
      field("bundle_ids", &T::bundle_ids),
      field("source_id", &T::source_id, Presence::kOptional),
      field("options", &T::options, Presence::kOptional),
  };
};

template <>
struct Record<app::router::AutomationRunsParams> : ParamsRecord {
  using T = app::router::AutomationRunsParams;
  static constexpr std::string_view name = "AutomationRunsParams";
  // Without a cursor, {} and [null] read the same. OperationQuery marks its own cursor as
  // defaulted, so there an array may also stop before it.
  static constexpr auto fields = std::tuple{
      field("cursor", &T::cursor, Presence::kOptional),
  };
};

template <>
struct Record<app::router::MailSetupParams> : ParamsRecord {
  using T = app::router::MailSetupParams;
  static constexpr std::string_view name = "MailSetupParams";
  // Nothing here may be missing: a call that does not save still sends "save": false, and a
  // password is demanded either way, though the record puts no minimum on its length.
  static constexpr auto fields = std::tuple{
      field("draft", &T::draft),
      field("password", &T::password),
      field("save", &T::save),
  };
};

template <>
struct Record<app::router::PlanMailReviewParams> : ParamsRecord {
  using T = app::router::PlanMailReviewParams;
  static constexpr std::string_view name = "PlanMailReviewParams";
  static constexpr auto fields = std::tuple{
      field("source_id", &T::source_id),
      field("from", &T::from),
      field("through", &T::through),
  };
};

template <>
struct Record<app::router::MailReviewItemsParams> : ParamsRecord {
  using T = app::router::MailReviewItemsParams;
  static constexpr std::string_view name = "MailReviewItemsParams";
  // An absent before or category reads as no value. For before that is distinct from 0, which is a
  // value of its own.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("before", &T::before, Presence::kOptional),
      field("category", &T::category, Presence::kOptional),
  };
};

template <>
struct Record<app::router::MailReviewBodyParams> : ParamsRecord {
  using T = app::router::MailReviewBodyParams;
  static constexpr std::string_view name = "MailReviewBodyParams";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("uid", &T::uid),
  };
};

template <>
struct Record<app::router::ReplayMailReviewParams> : ParamsRecord {
  using T = app::router::ReplayMailReviewParams;
  static constexpr std::string_view name = "ReplayMailReviewParams";
  // Both strings are required. request_id is an ordinary member of the params here, beside the
  // review's id.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("request_id", &T::request_id),
  };
};

template <>
struct Record<app::router::SmsTopicsParams> : ParamsRecord {
  using T = app::router::SmsTopicsParams;
  static constexpr std::string_view name = "SmsTopicsParams";
  // An empty topics list reads as an empty vector, but null is refused. The save_sms_topics row
  // also spells "source_id" for its scope and target.
  static constexpr auto fields = std::tuple{
      field("source_id", &T::source_id),
      field("topics", &T::topics),
  };
};

template <>
struct Record<app::router::MailEventParams> : ParamsRecord {
  using T = app::router::MailEventParams;
  static constexpr std::string_view name = "MailEventParams";
  // The first key is "job_id", and the recover_mail_summary row uses that spelling for its target.
  // SummaryEvidenceParams has the same shape but calls its first key "id", so params for one are
  // refused by the other: one key is unknown and another missing.
  static constexpr auto fields = std::tuple{
      field("job_id", &T::job_id),
      field("event_id", &T::event_id),
  };
};

template <>
struct Record<app::router::SummaryEvidenceParams> : ParamsRecord {
  using T = app::router::SummaryEvidenceParams;
  static constexpr std::string_view name = "SummaryEvidenceParams";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("event_id", &T::event_id),
  };
};

template <>
struct Record<app::router::ReadingPointsParams> : ParamsRecord {
  using T = app::router::ReadingPointsParams;
  static constexpr std::string_view name = "ReadingPointsParams";
  // retry is required, so leaving it out fails the read instead of meaning false.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("retry", &T::retry),
  };
};

template <>
struct Record<app::router::OperationQuery> : ParamsRecord {
  using T = app::router::OperationQuery;
  static constexpr std::string_view name = "OperationQuery";
  // With every field defaulted, {} and [] both read as a limit of 50, no cursor and no state; [20]
  // changes just the limit. Null is accepted for before and state, whose types are optional, but
  // refused for limit.
  static constexpr auto fields = std::tuple{
      field("limit", &T::limit, Presence::kDefaulted),
      field("before", &T::before, Presence::kDefaulted),
      field("state", &T::state, Presence::kDefaulted),
  };
};

// MessageQuery is an alias, so this specialises Record for the storage type itself. A second
// specialisation for that type elsewhere in the program would clash with it.
template <>
struct Record<app::router::MessageQuery> : ParamsRecord {
  using T = app::router::MessageQuery;
  static constexpr std::string_view name = "MessageQuery";
  // An empty object reads as a query with nothing set. These entries fix the array order, whatever
  // order the storage struct declares its members in.
  static constexpr auto fields = std::tuple{
      field("source_id", &T::source_id, Presence::kOptional),
      field("status", &T::status, Presence::kOptional),
      field("search", &T::search, Presence::kOptional),
      field("handled", &T::handled, Presence::kOptional),
      field("archived", &T::archived, Presence::kOptional),
      field("before", &T::before, Presence::kOptional),
      field("limit", &T::limit, Presence::kOptional),
      field("view", &T::view, Presence::kOptional),
  };
};

template <>
struct Record<app::router::AgentDelivery> : ParamsRecord {
  using T = app::router::AgentDelivery;
  static constexpr std::string_view name = "AgentDelivery";
  // signal must be present, while text may be absent or null; an array without text is [signal,
  // null].
  static constexpr auto fields = std::tuple{
      field("signal", &T::signal),
      field("text", &T::text, Presence::kOptional),
  };
};

}  // namespace vurn::domain::json
