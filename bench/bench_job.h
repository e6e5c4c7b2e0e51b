// A job as the service stores one after it was spoken: every part of the
// record filled, Chinese text, about 1.5 KB of JSON.
#pragma once

#include <string>

#include "domain/model/job.h"

namespace vurn::bench {

inline domain::model::Job realistic_job(int n) {
  using domain::model::Job;
  Job j;
  j.id = "0b6f1f2e-6c1a-4c38-9d53-" + std::to_string(100000000000 + n);
  j.source_id = "5f0c8a52-1d2e-4f7a-b0b1-3f5f8f9c2a11";
  j.source_name = "工作邮箱";
  j.kind = "event";
  j.title = "季度预算评审会议纪要与后续安排";
  j.original_text =
      "各位好，附件是本季度预算评审会议的纪要。请在周五之前确认各自负责的事项，"
      "如有疑问请直接回复本邮件。\n\nBest regards,\nFinance team";
  j.text = "财务组发来预算评审纪要，请在周五前确认你负责的事项。";
  j.event_ids = {"e-" + std::to_string(n), "e-" + std::to_string(n + 1)};
  j.summary_event_ids = j.event_ids;
  j.status = "completed";
  j.priority = "normal";
  j.sensitivity = "normal";
  j.output_language = "zh";
  j.summary_mode = "ai";
  j.delivery_mode = "audio";
  j.delivered_at = 1766300000000 + n;
  j.created_at = 1766290000000 + n;
  j.updated_at = 1766300000000 + n;
  j.ready_at = j.created_at;
  j.merge_until = j.created_at + 30000;
  j.mail_presentations.push_back({j.event_ids[0], j.title, "财务组 <finance@example.com>", ""});
  j.content.input_key = "input-" + std::to_string(n);
  j.content.chunk_bytes = 12000;
  j.content.stage = "ready";
  j.content.completed_steps = 3;
  j.content.coverage.push_back({j.event_ids[0], 412, {{0, 412}}, true, {"附件和远程图片未读取"}});
  j.content.facts.push_back({j.event_ids[0], 40, 90, "请在周五之前确认各自负责的事项", "周五前确认负责事项", "deadline"});
  j.content.translation_state = "not_needed";
  j.speech.key = "speech-" + std::to_string(n);
  j.speech.parts.push_back({j.text, "part-0", true});
  j.speech.next = 1;
  j.playback_history.successes = 1;
  j.playback_history.last_success = j.delivered_at;
  j.playback_history.completed_times = {*j.delivered_at};
  return j;
}

}  // namespace vurn::bench
