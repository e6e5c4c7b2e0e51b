#pragma once
// The action table: every user action in its fixed order, with the params
// record it reads, the text it fails with when they do not read, the
// configured item whose revision it checks (control::ScopeRule) and the
// resource its operation names (TargetRule). One X-macro row per action:
// X(identifier, wire name, params record, params error, scope, target).

#define VURN_ACTION_LIST(X) \
  X(set_muted, "set_muted", MutedParams, kInvalidActionParameters, \
    no_scope(), fixed_target("settings", "singleton")) \
  X(check_and_speak, "check_and_speak", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(configure_history_password, "configure_history_password", PasswordParams, kInvalidActionParameters, \
    no_scope(), fixed_target("security", "history")) \
  X(unlock_history, "unlock_history", PasswordParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(lock_history, "lock_history", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(unlock_history_face, "unlock_history_face", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(get_snapshot, "get_snapshot", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(get_permissions, "get_permissions", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(update_settings, "update_settings", PatchParams, kInvalidActionParameters, \
    no_scope(), fixed_target("settings", "singleton")) \
  X(save_secret, "save_secret", SecretValueParams, kInvalidActionParameters, \
    scope_at(K::credential, "", "name"), scope_target("credential")) \
  X(remove_secret, "remove_secret", SecretNameParams, kInvalidActionParameters, \
    scope_at(K::credential, "", "name"), scope_target("credential")) \
  X(secrets_set, "secrets.set", SecretValueParams, kInvalidActionParameters, \
    scope_at(K::credential, "", "name"), scope_target("credential")) \
  X(secrets_remove, "secrets.remove", SecretNameParams, kInvalidActionParameters, \
    scope_at(K::credential, "", "name"), scope_target("credential")) \
  X(create_source, "create_source", CreateSourceParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(save_source, "save_source", SaveSourceParams, kInvalidActionParameters, \
    scope_at(K::source, "source", "id"), target_at("source", "source", "id")) \
  X(rotate_source_token, "rotate_source_token", IdParams, kInvalidActionParameters, \
    scope_at(K::source, "", "id"), target_at("source", "", "id")) \
  X(get_source_token, "get_source_token", IdParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(delete_source, "delete_source", IdParams, kInvalidActionParameters, \
    scope_at(K::source, "", "id"), target_at("source", "", "id")) \
  X(submit_speech, "submit_speech", TextParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(create_reminder, "create_reminder", CreateReminderParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(get_reminders, "get_reminders", ReminderQuery, kInvalidReminderQuery, \
    no_scope(), no_target()) \
  X(get_reminder_plans, "get_reminder_plans", UnreadParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(preview_reminder_batch, "preview_reminder_batch", BatchParams, kInvalidReminderBatch, \
    no_scope(), no_target()) \
  X(preview_reminders_from_text, "preview_reminders_from_text", ReminderTextParams, kInvalidReminderDescription, \
    no_scope(), no_target()) \
  X(create_reminder_batch, "create_reminder_batch", BatchParams, kInvalidReminderBatch, \
    no_scope(), no_target()) \
  X(reminder_plan_action, "reminder_plan_action", ReminderPlanActionParams, kInvalidReminderAction, \
    no_scope(), no_target()) \
  X(update_reminder_plan, "update_reminder_plan", UpdateReminderPlanParams, kInvalidReminderEdit, \
    no_scope(), no_target()) \
  X(job_action, "job_action", JobActionParams, kInvalidActionParameters, \
    no_scope(), target_at("job", "", "id")) \
  X(player_action, "player_action", ActionParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(presence_action, "presence_action", ActionParams, kInvalidActionParameters, \
    no_scope(), enrolment_target()) \
  X(test_connection, "test_connection", TestConnectionParams, kInvalidActionParameters, \
    no_scope(), connection_check_target()) \
  X(save_automation, "save_automation", SaveAutomationParams, kInvalidActionParameters, \
    scope_at(K::automation_rule, "rule", "id", When::named), target_at("automation_rule", "rule", "id")) \
  X(delete_automation, "delete_automation", IdParams, kInvalidActionParameters, \
    scope_at(K::automation_rule, "", "id"), target_at("automation_rule", "", "id")) \
  X(clear_history, "clear_history", NoParams, kInvalidActionParameters, \
    no_scope(), fixed_target("history", "singleton")) \
  X(get_output_devices, "get_output_devices", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(get_available_voices, "get_available_voices", RefreshParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(get_camera_devices, "get_camera_devices", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(start_camera_preview, "start_camera_preview", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(get_camera_frame, "get_camera_frame", SessionParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(stop_camera_preview, "stop_camera_preview", SessionParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(get_notification_apps, "get_notification_apps", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(submit_sample, "submit_sample", TextParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(authorize_secret, "authorize_secret", SecretRefParams, kInvalidActionParameters, \
    no_scope(), target_at("credential", "", "name")) \
  X(clear_environment_override, "clear_environment_override", VariableParams, kInvalidActionParameters, \
    no_scope(), fixed_target("settings", "singleton")) \
  X(adopt_legacy_theme, "adopt_legacy_theme", ThemeParams, kInvalidActionParameters, \
    no_scope(), fixed_target("settings", "singleton")) \
  X(migrate_legacy_credentials, "migrate_legacy_credentials", NoParams, kInvalidActionParameters, \
    no_scope(), fixed_target("credential_migration", "legacy")) \
  X(save_notification_apps, "save_notification_apps", NotificationAppsParams, kInvalidActionParameters, \
    scope_at(K::source, "", "source_id", When::text_id), target_at("source", "", "source_id")) \
  X(recheck_notifications, "recheck_notifications", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(get_automation_runs, "get_automation_runs", AutomationRunsParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(mail_setup, "mail_setup", MailSetupParams, kInvalidActionParameters, \
    scope_at(K::source, "draft", "id", When::saving), target_at("source", "draft", "id")) \
  X(mail_drafts_discard, "mail.drafts.discard", IdParams, kInvalidMailDraftIdentity, \
    no_scope(), no_target()) \
  X(plan_mail_review, "plan_mail_review", PlanMailReviewParams, kInvalidActionParameters, \
    no_scope(), target_at("source", "", "source_id")) \
  X(start_mail_review, "start_mail_review", IdParams, kInvalidActionParameters, \
    no_scope(), target_at("mail_review", "", "id")) \
  X(get_mail_reviews, "get_mail_reviews", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(get_mail_review_items, "get_mail_review_items", MailReviewItemsParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(cancel_mail_review, "cancel_mail_review", IdParams, kInvalidActionParameters, \
    no_scope(), target_at("mail_review", "", "id")) \
  X(get_mail_review_body, "get_mail_review_body", MailReviewBodyParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(enqueue_mail_review_summary, "enqueue_mail_review_summary", IdParams, kInvalidActionParameters, \
    no_scope(), target_at("mail_review", "", "id")) \
  X(replay_mail_review_summary, "replay_mail_review_summary", ReplayMailReviewParams, kInvalidActionParameters, \
    no_scope(), target_at("mail_review", "", "id")) \
  X(reuse_mail_review_results, "reuse_mail_review_results", IdParams, kInvalidActionParameters, \
    no_scope(), target_at("mail_review", "", "id")) \
  X(recheck_sms, "recheck_sms", NoParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(save_sms_topics, "save_sms_topics", SmsTopicsParams, kInvalidActionParameters, \
    scope_at(K::source, "", "source_id"), target_at("source", "", "source_id")) \
  X(get_mail_original, "get_mail_original", MailEventParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(recover_mail_summary, "recover_mail_summary", MailEventParams, kInvalidActionParameters, \
    no_scope(), target_at("job", "", "job_id")) \
  X(retry_full_translation, "retry_full_translation", IdParams, kInvalidActionParameters, \
    no_scope(), target_at("job", "", "id")) \
  X(get_summary_evidence, "get_summary_evidence", SummaryEvidenceParams, kInvalidActionParameters, \
    no_scope(), no_target()) \
  X(prepare_reading_points, "prepare_reading_points", ReadingPointsParams, kInvalidActionParameters, \
    no_scope(), target_at("job", "", "id"))
