#pragma once
// The action table: every user action in its fixed order, with the params
// record it reads and the text it fails with when they do not read. One
// X-macro row per action: X(identifier, wire name, params record, params error).

#define VURN_ACTION_LIST(X) \
  X(set_muted, "set_muted", MutedParams, kInvalidActionParameters) \
  X(check_and_speak, "check_and_speak", NoParams, kInvalidActionParameters) \
  X(configure_history_password, "configure_history_password", PasswordParams, kInvalidActionParameters) \
  X(unlock_history, "unlock_history", PasswordParams, kInvalidActionParameters) \
  X(lock_history, "lock_history", NoParams, kInvalidActionParameters) \
  X(unlock_history_face, "unlock_history_face", NoParams, kInvalidActionParameters) \
  X(get_snapshot, "get_snapshot", NoParams, kInvalidActionParameters) \
  X(get_permissions, "get_permissions", NoParams, kInvalidActionParameters) \
  X(update_settings, "update_settings", PatchParams, kInvalidActionParameters) \
  X(save_secret, "save_secret", SecretValueParams, kInvalidActionParameters) \
  X(remove_secret, "remove_secret", SecretNameParams, kInvalidActionParameters) \
  X(secrets_set, "secrets.set", SecretValueParams, kInvalidActionParameters) \
  X(secrets_remove, "secrets.remove", SecretNameParams, kInvalidActionParameters) \
  X(create_source, "create_source", CreateSourceParams, kInvalidActionParameters) \
  X(save_source, "save_source", SaveSourceParams, kInvalidActionParameters) \
  X(rotate_source_token, "rotate_source_token", IdParams, kInvalidActionParameters) \
  X(get_source_token, "get_source_token", IdParams, kInvalidActionParameters) \
  X(delete_source, "delete_source", IdParams, kInvalidActionParameters) \
  X(submit_speech, "submit_speech", TextParams, kInvalidActionParameters) \
  X(create_reminder, "create_reminder", CreateReminderParams, kInvalidActionParameters) \
  X(get_reminders, "get_reminders", ReminderQuery, kInvalidReminderQuery) \
  X(get_reminder_plans, "get_reminder_plans", UnreadParams, kInvalidActionParameters) \
  X(preview_reminder_batch, "preview_reminder_batch", BatchParams, kInvalidReminderBatch) \
  X(preview_reminders_from_text, "preview_reminders_from_text", ReminderTextParams, kInvalidReminderDescription) \
  X(create_reminder_batch, "create_reminder_batch", BatchParams, kInvalidReminderBatch) \
  X(reminder_plan_action, "reminder_plan_action", ReminderPlanActionParams, kInvalidReminderAction) \
  X(update_reminder_plan, "update_reminder_plan", UpdateReminderPlanParams, kInvalidReminderEdit) \
  X(job_action, "job_action", JobActionParams, kInvalidActionParameters) \
  X(player_action, "player_action", ActionParams, kInvalidActionParameters) \
  X(presence_action, "presence_action", ActionParams, kInvalidActionParameters) \
  X(test_connection, "test_connection", TestConnectionParams, kInvalidActionParameters) \
  X(save_automation, "save_automation", SaveAutomationParams, kInvalidActionParameters) \
  X(delete_automation, "delete_automation", IdParams, kInvalidActionParameters) \
  X(clear_history, "clear_history", NoParams, kInvalidActionParameters) \
  X(get_output_devices, "get_output_devices", NoParams, kInvalidActionParameters) \
  X(get_available_voices, "get_available_voices", RefreshParams, kInvalidActionParameters) \
  X(get_camera_devices, "get_camera_devices", NoParams, kInvalidActionParameters) \
  X(start_camera_preview, "start_camera_preview", NoParams, kInvalidActionParameters) \
  X(get_camera_frame, "get_camera_frame", SessionParams, kInvalidActionParameters) \
  X(stop_camera_preview, "stop_camera_preview", SessionParams, kInvalidActionParameters) \
  X(get_notification_apps, "get_notification_apps", NoParams, kInvalidActionParameters) \
  X(submit_sample, "submit_sample", TextParams, kInvalidActionParameters) \
  X(authorize_secret, "authorize_secret", SecretRefParams, kInvalidActionParameters) \
  X(clear_environment_override, "clear_environment_override", VariableParams, kInvalidActionParameters) \
  X(adopt_legacy_theme, "adopt_legacy_theme", ThemeParams, kInvalidActionParameters) \
  X(migrate_legacy_credentials, "migrate_legacy_credentials", NoParams, kInvalidActionParameters) \
  X(save_notification_apps, "save_notification_apps", NotificationAppsParams, kInvalidActionParameters) \
  X(recheck_notifications, "recheck_notifications", NoParams, kInvalidActionParameters) \
  X(get_automation_runs, "get_automation_runs", AutomationRunsParams, kInvalidActionParameters) \
  X(mail_setup, "mail_setup", MailSetupParams, kInvalidActionParameters) \
  X(mail_drafts_discard, "mail.drafts.discard", IdParams, kInvalidMailDraftIdentity) \
  X(plan_mail_review, "plan_mail_review", PlanMailReviewParams, kInvalidActionParameters) \
  X(start_mail_review, "start_mail_review", IdParams, kInvalidActionParameters) \
  X(get_mail_reviews, "get_mail_reviews", NoParams, kInvalidActionParameters) \
  X(get_mail_review_items, "get_mail_review_items", MailReviewItemsParams, kInvalidActionParameters) \
  X(cancel_mail_review, "cancel_mail_review", IdParams, kInvalidActionParameters) \
  X(get_mail_review_body, "get_mail_review_body", MailReviewBodyParams, kInvalidActionParameters) \
  X(enqueue_mail_review_summary, "enqueue_mail_review_summary", IdParams, kInvalidActionParameters) \
  X(replay_mail_review_summary, "replay_mail_review_summary", ReplayMailReviewParams, kInvalidActionParameters) \
  X(reuse_mail_review_results, "reuse_mail_review_results", IdParams, kInvalidActionParameters) \
  X(recheck_sms, "recheck_sms", NoParams, kInvalidActionParameters) \
  X(save_sms_topics, "save_sms_topics", SmsTopicsParams, kInvalidActionParameters) \
  X(get_mail_original, "get_mail_original", MailEventParams, kInvalidActionParameters) \
  X(recover_mail_summary, "recover_mail_summary", MailEventParams, kInvalidActionParameters) \
  X(retry_full_translation, "retry_full_translation", IdParams, kInvalidActionParameters) \
  X(get_summary_evidence, "get_summary_evidence", SummaryEvidenceParams, kInvalidActionParameters) \
  X(prepare_reading_points, "prepare_reading_points", ReadingPointsParams, kInvalidActionParameters)
