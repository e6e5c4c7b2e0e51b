/*
 * Runs the client of the desktop program against a scripted control service that records the
 * requests it receives. A test sets the script, sends commands or runs a coroutine to its end,
 * then compares the answers with the recorded calls. client_ carries the state between requests:
 * window flags, subscription, kept request keys, settings revision and camera preview. Many
 * scripts read step_ when a call arrives, so a test changes it between requests to change the
 * answers. The loop tests spawn the event pump or the heartbeat on tasks_ and watch what the
 * recording host was told.
 */
#include "desktop/gui_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "scripted_service_fixture.h"
#include "support/test_clock.h"

namespace vurn::desktop::testing {
namespace {

using namespace std::chrono_literals;

// The heartbeat's params. The arguments come in the order of WindowFlags (visible, focused,
// minimized), while the members are written in key order, so take care not to swap them.
json::Value flags(bool visible, bool focused, bool minimized) {
  return json::Value(json::Object{{"focused", json::Value(focused)},
                                  {"minimized", json::Value(minimized)},
                                  {"visible", json::Value(visible)}});
}

// A connection the service closes after reading the request: its end is seen
// either by the reader or by the write's own completion, whichever runs first.
::testing::Matcher<std::string> lost_connection() {
  return ::testing::AnyOf(std::string(kConnectionClosedText), std::string(kConnectionFailedText));
}

// Null when the request has no such member. The pointer reaches into the recorded request, so the
// record has to outlive it; a copy is needed to keep the value.
const json::Value* member(const ScriptedControlService::Seen& seen, std::string_view key) {
  return seen.request.find(key);
}

using GuiClientTest = ScriptedServiceTest;

TEST_F(GuiClientTest, EveryNewSharedConnectionCarriesAHeartbeatFirst) {
  ASSERT_TRUE(request("get_permissions"));
  auto first = service_->seen();
  // One command gives two records: the heartbeat that opens the connection, then the command
  // itself.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(*member(first[0], "method"), json::Value("gui.heartbeat"));
  EXPECT_EQ(*member(first[0], "params"), flags(true, true, false));
  EXPECT_EQ(first[0].client, "gui");
  // The service drops the connection; the next command makes a new one.
  service_->set_script([](ScriptedCall& call) {
    if (call.method() == "drop") call.close_connection();
    else call.reply(json::Value(json::Object{}));
  });
  // The request whose connection is dropped fails, and its caller is told; the new connection is
  // made for the next command.
  const auto dropped = request("drop");
  ASSERT_FALSE(dropped);
  EXPECT_THAT(dropped.error().message(), lost_connection());
  // Changed while no connection is open, so the second heartbeat shows that the flags are read
  // when it is sent and not kept from the first connection.
  client_->window = WindowFlags{true, false, false};
  ASSERT_TRUE(request("get_permissions"));
  const auto beats = service_->seen("gui.heartbeat");
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_NE(beats[1].connection, beats[0].connection);
  EXPECT_EQ(*member(beats[1], "params"), flags(true, false, false));
}

TEST_F(GuiClientTest, AHideAndAQuickShowStillTellTheServiceOfTheHide) {
  // This one call leaves two records, the heartbeat every new connection starts with and the one
  // asked for.
  ASSERT_TRUE(run(gui_client::heartbeat(client_)));
  RecordingHost host;
  // Both changes happen before another heartbeat is sent. By then the current flags say visible
  // again, so the hide would be lost to the service if it were not kept in hidden_pending.
  EXPECT_TRUE(window_state::update(*client_, WindowFlags{false, false, true}, &host));
  EXPECT_TRUE(window_state::update(*client_, WindowFlags{true, true, false}, &host));
  // With a hide pending, one call sends two heartbeats: first the hidden state, then the current
  // one. That makes 2 + 2 = 4 records.
  ASSERT_TRUE(run(gui_client::heartbeat(client_)));
  const auto beats = service_->seen("gui.heartbeat");
  ASSERT_EQ(beats.size(), 4u);  // on connect, the first beat, the hide, the current flags
  EXPECT_EQ(*member(beats[2], "params"), flags(false, false, true));
  EXPECT_EQ(*member(beats[3], "params"), flags(true, true, false));
  EXPECT_EQ(host.events(), (std::vector<json::Value>{json::Value(json::Object{{"window_visible", false}}),
                                                     json::Value(json::Object{{"window_visible", true}})}));
  // Sent once per hide.
  ASSERT_TRUE(run(gui_client::heartbeat(client_)));
  EXPECT_EQ(service_->seen("gui.heartbeat").size(), 5u);
}

TEST_F(GuiClientTest, WindowStateChangesAndWhatTheyEmit) {
  struct Case {
    WindowFlags from, to;
    bool changed;
    // Empty when the update must emit nothing.
    std::optional<bool> emitted;  // window_visible
    bool hidden_pending;
  };
  // The page counts the window as visible when it is visible and not minimised, and is told only
  // when that combination changes. In the first case visible stays true but minimised turns true,
  // so false is emitted. In the last case the window becomes visible but minimised: the flags have
  // changed, yet for the page it was hidden and stays hidden.
  const Case cases[] = {
      {{true, true, false}, {true, true, true}, true, false, true},     // minimised
      {{true, false, true}, {true, false, false}, true, true, false},   // restored
      {{true, true, false}, {true, false, false}, true, std::nullopt, false},  // focus alone
      {{true, true, false}, {true, true, false}, false, std::nullopt, false},  // nothing
      {{false, false, false}, {true, false, true}, true, std::nullopt, false},  // visible but minimised
  };
  for (const Case& c : cases) {
    client_->window = c.from;
    // The client serves all the cases, and a hide left pending by one, such as the first, would
    // show up in the next.
    client_->hidden_pending = false;
    RecordingHost host;
    EXPECT_EQ(window_state::update(*client_, c.to, &host), c.changed);
    std::vector<json::Value> expected;
    if (c.emitted) expected.push_back(json::Value(json::Object{{"window_visible", *c.emitted}}));
    EXPECT_EQ(host.events(), expected);
    EXPECT_EQ(client_->hidden_pending.load(), c.hidden_pending);
  }
}

TEST_F(GuiClientTest, ALostWriteKeepsItsKeyAndASuccessDropsIt) {
  // step_ is read when the call arrives: while it is 0 the save is read and the connection closed
  // without an answer, so the client cannot know whether the write took place.
  service_->set_script([this](ScriptedCall& call) {
    if (call.method() == "save_source" && step_ == 0) call.close_connection();
    else call.reply(json::Value(json::Object{}));
  });
  // The revision lies inside the source object; the client lifts it out and sends it as
  // expected_revision.
  const json::Value params(json::Object{{"source", json::Value(json::Object{{"revision", json::Value(3)}})}});
  const auto lost = request("save_source", params);
  ASSERT_FALSE(lost);
  EXPECT_THAT(lost.error().message(), lost_connection());
  step_ = 1;
  EXPECT_TRUE(request("save_source", params));
  EXPECT_TRUE(request("save_source", params));
  const json::Value other(json::Object{{"source", json::Value(json::Object{{"revision", json::Value(4)}})}});
  EXPECT_TRUE(request("save_source", other));
  const auto saves = service_->seen("save_source");
  // Four requests give four records, so the client repeats nothing by itself. With the keys named
  // A, B and C, the lost write and its repeat carry A, the same save after the success carries B,
  // and the save with revision 4 carries C. Reusing A lets the service recognise the repeat of a
  // write it may already have done.
  ASSERT_EQ(saves.size(), 4u);
  const json::Value key = *member(saves[0], "request_key");
  ASSERT_TRUE(key.is_string());
  EXPECT_EQ(key.as_string().size(), 36u);
  EXPECT_EQ(*member(saves[1], "request_key"), key);  // the repeat of the lost write
  EXPECT_NE(*member(saves[2], "request_key"), key);  // after the success, a new one
  EXPECT_NE(*member(saves[3], "request_key"), *member(saves[2], "request_key"));
  EXPECT_EQ(*member(saves[0], "expected_revision"), json::Value(3));
  EXPECT_EQ(*member(saves[3], "expected_revision"), json::Value(4));
}

TEST_F(GuiClientTest, ATimedOutWriteIsRepeatedWithTheSameKey) {
  // A short limit, so the test does not wait for the usual one.
  client_->call_limits = SharedClient::Limits{200ms};
  service_->set_script([this](ScriptedCall& call) {
    // Leaves clear_history unanswered while step_ is not 1. Other calls are answered, the
    // heartbeat of the new connection among them, so it is the write itself that times out.
    if (call.method() != "clear_history" || step_ == 1) call.reply(json::Value(json::Object{}));
  });
  EXPECT_EQ(request("clear_history"), Result<json::Value>(fail(Error::timeout(std::string(kResponseTimedOutText)))));
  step_ = 1;
  EXPECT_TRUE(request("clear_history"));
  const auto clears = service_->seen("clear_history");
  ASSERT_EQ(clears.size(), 2u);
  // A timeout leaves the outcome as open as a lost connection does, so the key is kept here too.
  EXPECT_EQ(*member(clears[0], "request_key"), *member(clears[1], "request_key"));
}

// An answered error keeps the key only when the service says the outcome is
// unknown, told by its code, whatever its words.
TEST_F(GuiClientTest, AWriteAnsweredOutcomeUnknownKeepsItsKeyAndOtherErrorsDropIt) {
  struct Case {
    const char* code;
    const char* message;
    bool same_key;
  };
  // The third case has the telling word in its message and another code, so a client that searched
  // the text would wrongly keep the key.
  const std::vector<Case> cases = {
      {"outcome_unknown", "Action outcome is unknown", true},
      {"busy", "Service connection busy", false},
      {"action_failed", "outcome_unknown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    step_ = 0;
    service_->set_script([this, &c](ScriptedCall& call) {
      if (call.method() == "clear_history" && step_ == 0) {
        call.fail(json::Value(json::Object{{"code", json::Value(c.code)}, {"message", json::Value(c.message)}}));
      } else {
        call.reply(json::Value(json::Object{}));
      }
    });
    // The records grow from case to case, so the count before this one tells where its two
    // requests begin.
    const std::size_t before = service_->seen("clear_history").size();
    // The client joins code and message into one text, as in "busy: Service connection busy", and
    // keeps the code apart from it so that callers need not take the text to pieces.
    EXPECT_EQ(request("clear_history"),
              Result<json::Value>(fail(Error(std::string(c.code) + ": " + c.message, c.code))));
    step_ = 1;
    EXPECT_TRUE(request("clear_history"));
    const auto clears = service_->seen("clear_history");
    ASSERT_EQ(clears.size(), before + 2);
    EXPECT_EQ(*member(clears[before], "request_key") == *member(clears[before + 1], "request_key"), c.same_key);
  }
}

TEST_F(GuiClientTest, ReadsCarryNoKeyAndMethodsFollowTheTable) {
  struct Case {
    const char* command;
    const char* method;
    bool keyed;
  };
  // Whether a command carries a key follows the client's table and not the sound of its name:
  // lock_history and automations.run go without one, while agent.receive has one.
  const Case cases[] = {
      {"get_mail_reviews", "get_mail_reviews", false}, {"messages.list", "messages.list", false},
      {"lock_history", "lock_history", false},         {"unlock_history", "unlock_history", false},
      {"automations.run", "automations.run", false},   {"unlock_history_face", "unlock_history_face", false},
      {"stop_camera_preview", "stop_camera_preview", false}, {"clear_history", "clear_history", true},
      {"secrets.set", "secrets.set", true},           {"agent.receive", "agent.receive", true},
      {"mail_setup", "mail_setup", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(request(c.command)) << c.command;
    const auto seen = service_->seen(c.method);
    ASSERT_FALSE(seen.empty()) << c.command;
    // The request_key member is present in both kinds of request; for a read it is simply not a
    // string.
    EXPECT_EQ(member(seen.back(), "request_key")->is_string(), c.keyed) << c.command;
    EXPECT_EQ(gui_client::is_read_command(c.command), !c.keyed) << c.command;
  }
  // These two go out under another method name, unlike the commands above, which keep their own.
  EXPECT_EQ(gui_client::control_method("get_snapshot"), "workspace.get");
  EXPECT_EQ(gui_client::control_method("start_camera_preview"), "preview.start");
}

TEST_F(GuiClientTest, ExpectedRevisionsBySettleRule) {
  struct Case {
    const char* command;
    json::Value params;
    // A revision the caller passes beside the params.
    std::optional<std::uint64_t> explicit_revision;
    // What expected_revision must hold; a null value means that the request names no revision.
    json::Value sent;
  };
  const json::Value draft(json::Object{{"revision", json::Value(8)}});
  // For mail_setup the draft's revision counts only when save is the boolean true: false gives
  // null, and so does the string "true". A rule's revision must be a number that is not negative,
  // so 2 is sent and -1 becomes null. delete_source has nothing in its params and sends the 11
  // passed beside them.
  const Case cases[] = {
      {"mail_setup", json::Value(json::Object{{"draft", draft}, {"save", json::Value(true)}}), std::nullopt,
       json::Value(8)},
      {"mail_setup", json::Value(json::Object{{"draft", draft}, {"save", json::Value(false)}}), std::nullopt,
       json::Value()},
      {"mail_setup", json::Value(json::Object{{"draft", draft}, {"save", json::Value("true")}}), std::nullopt,
       json::Value()},
      {"save_automation", json::Value(json::Object{{"rule", json::Value(json::Object{{"revision", json::Value(2)}})}}),
       std::nullopt, json::Value(2)},
      {"save_automation",
       json::Value(json::Object{{"rule", json::Value(json::Object{{"revision", json::Value(-1)}})}}), std::nullopt,
       json::Value()},
      {"delete_source", json::Value(json::Object{}), 11, json::Value(11)},
      {"clear_history", json::Value(json::Object{}), std::nullopt, json::Value()},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(request(c.command, c.params, c.explicit_revision)) << c.command;
    EXPECT_EQ(*member(service_->seen(c.command).back(), "expected_revision"), c.sent) << json::to_text(c.params);
  }
}

TEST_F(GuiClientTest, SettingsWritesNeedARevisionFromTheSnapshot) {
  // No event pump runs in this test, and a snapshot waits for the subscription, so the flag is set
  // by hand.
  client_->subscribed = true;
  service_->set_script([](ScriptedCall& call) {
    if (call.method() == "workspace.get") call.reply(json::Value(json::Object{{"settings_revision", json::Value(4)}}));
    else call.reply(json::Value(json::Object{}));
  });
  const Result<json::Value> reload = fail("Reload settings before saving");
  EXPECT_EQ(request("update_settings"), reload);
  // The refusal comes from the client before anything is sent, so the service never sees a
  // settings write without a revision.
  EXPECT_TRUE(service_->seen("update_settings").empty());
  ASSERT_TRUE(request("get_snapshot"));
  ASSERT_TRUE(request("update_settings"));
  // The 4 is the settings_revision of the snapshot just read.
  EXPECT_EQ(*member(service_->seen("update_settings").back(), "expected_revision"), json::Value(4));
  // After that write, with no new snapshot in between, a settings command is refused again.
  EXPECT_EQ(request("adopt_legacy_theme"), reload);
  // A revision given by the caller is enough, and the 9 is sent as it is.
  EXPECT_TRUE(request("clear_environment_override", json::Value(json::Object{}), 9));
  EXPECT_EQ(*member(service_->seen("clear_environment_override").back(), "expected_revision"), json::Value(9));
}

TEST_F(GuiClientTest, OperationAnswers) {
  service_->set_script([](ScriptedCall& call) {
    // The heartbeat's params have no kind, hence the check for null.
    const json::Value* kind = call.params().find("kind");
    if (kind && kind->as_string() == "value") {
      // When the answer holds a value the caller gets that value alone, without the operation
      // around it.
      call.reply(json::Value(json::Object{{"operation", json::Value(json::Object{{"id", json::Value("op-1")}})},
                                          {"value", json::Value(json::Object{{"done", true}})}}));
    } else {
      // An operation without a value becomes an error that names its id and state. The id here is
      // the number 7 and not a string, so the text says "unknown".
      call.reply(json::Value(json::Object{
          {"operation", json::Value(json::Object{{"id", json::Value(7)}, {"state", json::Value("running")}})}}));
    }
  });
  EXPECT_EQ(request("job_action", json::Value(json::Object{{"kind", json::Value("value")}})),
            Result<json::Value>(json::Value(json::Object{{"done", true}})));
  EXPECT_EQ(request("job_action", json::Value(json::Object{{"kind", json::Value("none")}})),
            Result<json::Value>(fail("Operation unknown is running; its one-time response is unavailable. "
                                     "Refresh state before requesting a new action.")));
}

TEST_F(GuiClientTest, ASnapshotWaitsForTheSubscriptionAndSendsNothingWithout) {
  client_->subscription_wait = 300ms;
  EXPECT_EQ(request("get_snapshot"),
            Result<json::Value>(fail(std::string(gui_client::kSubscriptionUnavailableText))));
  // Not even a heartbeat was seen, so the wait comes before any use of a connection.
  EXPECT_TRUE(service_->seen().empty());
  client_->subscription_wait = 60s;  // the subscription below comes well within it on any machine
  // The request runs on the runtime while the test thread goes on to set the flag; the future
  // brings its result back.
  auto waiting = boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                                       gui_client::request(client_, "get_snapshot", json::Value(json::Object{})),
                                       boost::asio::use_future);
  // Gives the request time to reach its wait, so that it is the notification that releases it.
  std::this_thread::sleep_for(100ms);
  // The flag is set before the notification, because a request woken first could find it still
  // false and go on waiting.
  client_->subscribed = true;
  client_->subscribed_notify.notify_all();
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(service_->seen("workspace.get").size(), 1u);
}

TEST_F(GuiClientTest, CameraPreviewStartAndFrames) {
  service_->set_script([this](ScriptedCall& call) {
    const std::string method = call.method();
    if (method == "preview.start") {
      json::Value session(json::Object{{"session_id", json::Value("s-1")}});
      // The start is answered in three ways: a capability without a session, a session without a
      // capability, then both. Each of the first two must fail with its own message.
      if (step_ == 0) call.reply(json::Value(json::Object{{"capability", json::Value("cap")}}));
      else if (step_ == 1) call.reply(json::Value(json::Object{{"session", session}}));
      else call.reply(json::Value(json::Object{{"capability", json::Value("cap")}, {"session", session}}));
    } else if (method == "preview.frame") {
      // Sends the caller's client name back in the frame, so the answer itself shows which
      // connection carried the request.
      call.reply(json::Value(json::Object{{"frame", json::Value("jpeg")}, {"on", json::Value(call.client())}}));
    } else {
      call.reply(json::Value(json::Object{}));
    }
  });
  EXPECT_EQ(request("start_camera_preview"), Result<json::Value>(fail("Preview startup returned no session")));
  step_ = 1;
  EXPECT_EQ(request("start_camera_preview"), Result<json::Value>(fail("Preview startup returned no capability")));
  step_ = 2;
  // The window is minimised, so the service starts a session nobody may see. The client refuses it
  // and must also end it, which the stop with the same session id proves; otherwise the camera
  // would stay on.
  client_->window = WindowFlags{true, true, true};
  EXPECT_EQ(request("start_camera_preview"), Result<json::Value>(fail("Preview window is hidden")));
  EXPECT_EQ(*service_->seen("stop_camera_preview").back().request.find("params"),
            json::Value(json::Object{{"session_id", json::Value("s-1")}}));
  client_->window = WindowFlags{true, true, false};
  // The caller gets the session alone. The capability stays in the client, which adds it to the
  // frame requests itself.
  EXPECT_EQ(request("start_camera_preview"),
            Result<json::Value>(json::Value(json::Object{{"session_id", json::Value("s-1")}})));

  const json::Value mine(json::Object{{"session_id", json::Value("s-1")}});
  // The id is compared with the session the client holds, and a request for another one is not
  // sent: the count of frame requests below is 1.
  EXPECT_EQ(request("get_camera_frame", json::Value(json::Object{{"session_id", json::Value("s-2")}})),
            Result<json::Value>(fail("Preview session is unavailable")));
  auto frame = request("get_camera_frame", mine);
  ASSERT_TRUE(frame) << frame.error().message();
  EXPECT_EQ(*frame->find("on"), json::Value(""));  // the preview's own connection, no client name
  const auto frames = service_->seen("preview.frame");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(*member(frames[0], "params"),
            json::Value(json::Object{{"capability", json::Value("cap")}, {"session_id", json::Value("s-1")}}));
  // A hidden window forgets the session.
  window_state::update(*client_, WindowFlags{true, true, true}, nullptr);
  // The window is shown again before the frame is asked for, so the refusal must come from the
  // forgotten session and not from the window being hidden.
  window_state::update(*client_, WindowFlags{true, true, false}, nullptr);
  EXPECT_EQ(request("get_camera_frame", mine), Result<json::Value>(fail("Preview session is unavailable")));
}

TEST_F(GuiClientTest, LockHistoryForgetsThePreviewEvenWhenItFails) {
  service_->set_script([](ScriptedCall& call) {
    if (call.method() == "preview.start") {
      call.reply(json::Value(json::Object{{"capability", json::Value("cap")},
                                          {"session", json::Value(json::Object{{"session_id", json::Value("s")}})}}));
    } else if (call.method() == "lock_history") {
      call.fail(json::Value(json::Object{{"code", json::Value("busy")}, {"message", json::Value("Busy")}}));
    } else {
      call.reply(json::Value(json::Object{}));
    }
  });
  ASSERT_TRUE(request("start_camera_preview"));
  EXPECT_EQ(request("lock_history"), Result<json::Value>(fail(Error("busy: Busy", "busy"))));
  // The service's refusal was passed on to the caller, yet the session is gone: the client forgets
  // the preview whether or not the lock succeeds.
  EXPECT_EQ(request("get_camera_frame", json::Value(json::Object{{"session_id", json::Value("s")}})),
            Result<json::Value>(fail("Preview session is unavailable")));
}

// Adds a recording host to the scripted service. The host is held by a shared pointer because the
// loops spawned on tasks_ use it alongside the test.
class EventPumpTest : public ScriptedServiceTest {
 protected:
  void start_pump() {
    // A short pause, so a lost subscription is taken up again quickly in real time.
    client_->reconnect_pause = 100ms;
    tasks_->spawn(gui_client::event_pump(client_, host_));
  }
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
};

// The boot id is the one the scripted subscriptions answer with, so in these tests an event is
// judged by its sequence number.
json::Value event(std::uint64_t seq, const char* resource = "settings") {
  return json::Value(json::Object{{"boot_id", json::Value("b1")},
                                  {"resource", json::Value(resource)},
                                  {"seq", json::Value(seq)}});
}

TEST_F(EventPumpTest, EventsInSequenceReachThePageAndAGapResubscribes) {
  // The subscription answers 3, so 4 is the next number due. The first call delivers 4 and the
  // second a null event, which the page does not see. The third brings 6 where 5 is due: the page
  // is told of a lost connection, and the pump subscribes anew, again from 3. After the sixth call
  // nothing more is answered.
  service_->set_script([this](ScriptedCall& call) {
    if (call.method() == "events.subscribe") {
      call.reply(json::Value(json::Object{{"boot_id", json::Value("b1")}, {"seq", json::Value(3)}}));
    } else if (call.method() == "events.next") {
      const int n = step_++;
      if (n == 0) call.reply(json::Value(json::Object{{"event", event(4)}}));
      else if (n == 1) call.reply(json::Value(json::Object{{"event", json::Value()}}));
      else if (n == 2) call.reply(json::Value(json::Object{{"event", event(6)}}));
      else if (n < 6) call.reply(json::Value(json::Object{{"event", event(4, "jobs")}}));
    }
  });
  start_pump();
  ASSERT_TRUE(host_->wait_events(2, [](const json::Value& e) { return has_member(e, "resync_required"); }));
  const auto events = host_->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], json::Value(json::Object{{"resync_required", true}}));
  EXPECT_EQ(events[1], event(4));
  EXPECT_EQ(events[2], json::Value(json::Object{{"connection_lost", true}}));
  EXPECT_EQ(events[3], json::Value(json::Object{{"resync_required", true}}));
  // Commands travel on the shared connection under the name "gui"; the pump's requests have an
  // empty name, so the two can be told apart.
  for (const auto& seen : service_->seen()) EXPECT_EQ(seen.client, "");  // the pump's own connections
}

TEST_F(EventPumpTest, AStoppedServiceIsReportedEverySecondUntilItReturns) {
  auto clock = std::make_shared<vurn::testing::TestClock>();
  // Replaced before the pump is spawned, so that its pauses run on the test's time from the first
  // one on.
  client_->clock = clock;
  service_->stop();
  tasks_->spawn(gui_client::event_pump(client_, host_));  // with the program's pause
  const auto lost = [](const json::Value& e) { return has_member(e, "connection_lost"); };
  for (std::uint64_t report = 1; report <= 3; ++report) {
    ASSERT_TRUE(host_->wait_events(report, lost));
    // The clock may be moved only once the pump is waiting on it; a pause begun after the advance
    // would count from the later time and the test would hang on it.
    clock->await_waits(report);  // the pump pauses
    // 999 ms must bring no report and the one millisecond after it must, which pins the pause to
    // exactly one second.
    clock->advance(999ms);
    // The 20 ms are real time, given to a wrong early report to show itself.
    EXPECT_FALSE(host_->wait_events(report + 1, lost, 20ms)) << "reported again within the second";
    clock->advance(1ms);
  }
  ASSERT_TRUE(host_->wait_events(4, lost));
  EXPECT_FALSE(client_->subscribed.load());
  // Set before the service starts, so the first new connection already finds it. Calls for the
  // next event get no answer, which leaves the pump subscribed and quiet.
  service_->set_script([](ScriptedCall& call) {
    if (call.method() == "events.subscribe") call.reply(json::Value(json::Object{{"seq", json::Value(0)}}));
  });
  service_->start();
  // The fourth report is followed by a fourth pause; the pump tries the service again when that
  // one ends.
  clock->await_waits(4);
  clock->advance(1s);
  ASSERT_TRUE(host_->wait_events(1, [](const json::Value& e) { return has_member(e, "resync_required"); }));
  EXPECT_TRUE(client_->subscribed.load());
}

TEST_F(EventPumpTest, AppQuitInSequenceEndsTheProgram) {
  // The subscription starts at 1, so an app.quit numbered 5 is a gap: it costs the subscription
  // but does not end the program. After the second subscription it comes with number 2, the one
  // due, and is obeyed.
  service_->set_script([this](ScriptedCall& call) {
    if (call.method() == "events.subscribe") {
      call.reply(json::Value(json::Object{{"boot_id", json::Value("b1")}, {"seq", json::Value(1)}}));
    } else if (call.method() == "events.next") {
      // Out of sequence first (a lost subscription), then in sequence.
      if (step_++ == 0) call.reply(json::Value(json::Object{{"event", event(5, "app.quit")}}));
      else call.reply(json::Value(json::Object{{"event", event(2, "app.quit")}}));
    }
  });
  start_pump();
  ASSERT_TRUE(host_->wait_exit());
  EXPECT_EQ(host_->exit_status(), 0);
  // Two subscriptions prove that the first app.quit was not the one that ended the program.
  EXPECT_EQ(service_->seen("events.subscribe").size(), 2u);
}

TEST_F(EventPumpTest, TheHeartbeatLoopBeatsEachPeriodWithTheWindowsFlags) {
  client_->heartbeat_period = 100ms;
  // The window is known to be visible, while its focus and its minimised state cannot be read.
  host_->set_window(WindowQuery{true, std::nullopt, std::nullopt});
  tasks_->spawn(gui_client::heartbeat_loop(client_, host_));
  // Several heartbeats are awaited, since a single one could be that of the new connection and
  // would not show that the loop goes on.
  const auto beats = service_->wait_for("gui.heartbeat", 4);
  ASSERT_GE(beats.size(), 4u);
  // An unreadable focus counts as not focused, an unreadable minimised state as minimised.
  EXPECT_EQ(*member(beats.back(), "params"), flags(true, false, true));
}

}  // namespace
}  // namespace vurn::desktop::testing
