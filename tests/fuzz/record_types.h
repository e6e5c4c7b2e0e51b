/*
 * Turns a number from fuzz input into a compile-time record type, so that one generic callable can
 * test many readers. The list is a type-only tuple: no record is constructed here. Its order
 * decides which selector reaches which record, so inserting in the middle changes what an existing
 * input exercises.
 */
#pragma once
// The records that are read from JSON (and TOML) files, requests and answers,
// for the fuzz targets of their readers: with_record_type(selector, fn) calls
// fn(Tag<T>{}) for one of them.

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "domain/model/agent.h"
#include "domain/model/analysis.h"
#include "domain/model/automation.h"
#include "domain/model/captured_notification.h"
#include "domain/model/content_state.h"
#include "domain/model/event_record.h"
#include "domain/model/incoming.h"
#include "domain/model/job.h"
#include "domain/model/mail_config.h"
#include "domain/model/mail_cursor.h"
#include "domain/model/mail_presentation.h"
#include "domain/model/notification_options.h"
#include "domain/model/playback_history.h"
#include "domain/model/pronunciation.h"
#include "domain/model/reminder.h"
#include "domain/model/review_item.h"
#include "domain/model/review_run.h"
#include "domain/model/security.h"
#include "domain/model/settings.h"
#include "domain/model/settings_speech.h"
#include "domain/model/sms_counts.h"
#include "domain/model/source.h"
#include "domain/model/speech_progress.h"
#include "domain/model/summary_response.h"
#include "domain/model/summary_retry.h"
#include "domain/model/watermark.h"

namespace vurn::fuzz {

// An empty value that carries T to a generic lambda, which can then deduce the type without a
// record having to exist.
template <class T>
struct Tag {
  using type = T;
};

namespace m = domain::model;
using RecordTypes =
    std::tuple<m::Settings, m::SpeechSettings, m::Job, m::Batch, m::Plan, m::PlanInput, m::End,
               m::Schedule, m::Analysis, m::Source, m::Incoming, m::Signal, m::Preferences,
               m::ProjectRule, m::MailConfig, m::Security, m::ReviewRun, m::ReviewItem,
               m::Coverage, m::Fact, m::ContentState, m::Reading, m::AutomationRun,
               m::AutomationRule, m::SummaryRetry, m::SummaryResponse, m::EventRecord,
               m::SmsCounts, m::MailPresentation, m::MailCursor, m::SpeechProgress,
               m::PronunciationDictionary, m::PlaybackHistory, m::NotificationOptions,
               m::Watermark>;

// Walks the tuple by recursion from index 0. The selector wraps at the list's length: with 35
// types, 37 leaves 2 and picks Job.
template <class Fn, std::size_t I = 0>
void with_record_type(std::size_t selector, Fn&& fn) {
  // Ends the recursion at compile time; without it the branch below would name a tuple element
  // past the last one.
  if constexpr (I < std::tuple_size_v<RecordTypes>) {
    if (selector % std::tuple_size_v<RecordTypes> == I) {
      fn(Tag<std::tuple_element_t<I, RecordTypes>>{});
    } else {
      with_record_type<Fn, I + 1>(selector, std::forward<Fn>(fn));
    }
  }
}

}  // namespace vurn::fuzz
