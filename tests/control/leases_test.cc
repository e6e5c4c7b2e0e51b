/*
 * Checks the rules for client leases and for the single preview that one connection may own at a
 * time. renew records a client's window flags, claim gives a visible client the preview and a
 * capability, and authorize_frame lets the holder of that capability read frames. take, release
 * and expire end the preview and hand back what was held, so the caller can act on it. The time is
 * an argument of the calls, so the tests write it as t0_ plus an offset and do not sleep.
 */
#include "control/leases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "domain/json/record.h"

namespace vurn::control {
namespace {

using std::chrono::seconds;

// A text that does not parse is recorded as a failure, and the test goes on with a default value.
json::Value parsed(const char* text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The contexts it makes share one flag. Storing false in it later therefore also ends the
// connection for a preview that was claimed earlier.
struct Owner {
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  RequestContext context(const char* id) const {
    RequestContext c;
    c.connection_id = id;
    c.alive = alive;
    c.gui = true;
    return c;
  }
};

// Numbered capabilities, so a test knows each one.
class LeasesTest : public ::testing::Test {
 protected:
  // Declared before leases_, whose token source increments it through the captured fixture.
  int made_ = 0;
  Leases leases_{[this] { return std::optional<std::string>("vurn_capability_" + std::to_string(++made_)); }};
  LeaseInstant t0_ = LeaseClock::now();
  Owner owner_;

  // "a" visible and in front, holding the preview of "s1".
  std::string start_preview() {
    // claim needs a visible client lease, so the heartbeat has to come first. Both leases start at
    // t0_ and run to 15 s.
    leases_.renew("a", true, true, false, t0_);
    auto capability = leases_.claim(owner_.context("a"), "s1", t0_);
    EXPECT_TRUE(capability);
    return capability.value_or("");
  }
};

// Parameters come as an object with exactly these three names or as an array of exactly three
// values. Values are not converted: "yes" and 1 are refused where a boolean is due.
TEST(HeartbeatParamsTest, Cases) {
  struct Case {
    const char* params;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"visible":true,"focused":false,"minimized":false})", true},
      {R"([true,true,false])", true},
      {R"({"visible":true,"focused":false,"minimized":false,"extra":1})", false},
      {R"({"visible":true,"focused":false})", false},
      {R"({"visible":"yes","focused":false,"minimized":false})", false},
      {R"([true,true])", false},
      {R"([true,true,false,false])", false},
      {R"([true,1,false])", false},
      {R"(null)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_heartbeat(parsed(c.params)).has_value(), c.accepted) << c.params;
  // The false in the middle shows that the second place is read as focused.
  const auto order = read_heartbeat(parsed("[true,false,true]"));
  ASSERT_TRUE(order);
  EXPECT_TRUE(order->visible);
  EXPECT_FALSE(order->focused);
  EXPECT_TRUE(order->minimized);
}

// The same strictness for frames: both fields, no others, and both strings.
TEST(FrameParamsTest, Cases) {
  struct Case {
    const char* params;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"session_id":"s","capability":"c"})", true},
      {R"(["s","c"])", true},
      {R"({"session_id":"s"})", false},
      {R"({"session_id":"s","capability":"c","x":0})", false},
      {R"({"session_id":"s","capability":7})", false},
      {R"(["s"])", false},
      {R"(["s",null])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_frame(parsed(c.params)).has_value(), c.accepted) << c.params;
  const auto frame = read_frame(parsed(R"(["s1","cap"])"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->session_id, "s1");
  EXPECT_EQ(frame->capability, "cap");
}

// Being in front needs visible and focused together, and minimized overrides both. A lease holds
// for less than 15 seconds: it counts at 14 and is gone at 15. Each row renews the same client, so
// new flags replace the old ones.
TEST_F(LeasesTest, ClientLeasesByTheirFlagsAndExpiry) {
  struct Case {
    bool visible, focused, minimized;
    bool is_visible, in_front;
  };
  const Case cases[] = {
      {true, true, false, true, true},
      {true, false, false, true, false},
      {true, true, true, false, false},
      {false, true, false, false, false},
  };
  for (const Case& c : cases) {
    leases_.renew("a", c.visible, c.focused, c.minimized, t0_);
    EXPECT_EQ(leases_.is_visible("a", t0_ + seconds(14)), c.is_visible);
    EXPECT_EQ(leases_.any_in_front(t0_ + seconds(14)), c.in_front);
    EXPECT_FALSE(leases_.is_visible("a", t0_ + seconds(15)));
    EXPECT_FALSE(leases_.any_in_front(t0_ + seconds(15)));
  }
  EXPECT_FALSE(leases_.is_visible("never", t0_));
}

TEST_F(LeasesTest, OnePreviewForAVisibleLiveConnection) {
  EXPECT_FALSE(leases_.can_start_preview("a", t0_));  // no heartbeat
  EXPECT_FALSE(leases_.claim(owner_.context("a"), "s1", t0_));
  const std::string capability = start_preview();
  // The number is 1 although a claim was refused before: without a client lease, no capability is
  // drawn.
  EXPECT_EQ(capability, "vurn_capability_1");
  leases_.renew("b", true, true, false, t0_);
  EXPECT_FALSE(leases_.can_start_preview("b", t0_));
  // The owner cannot start a second preview either.
  EXPECT_FALSE(leases_.can_start_preview("a", t0_));
  EXPECT_FALSE(leases_.claim(owner_.context("b"), "s2", t0_));

  // An owner whose connection ended gets nothing.
  ASSERT_TRUE(leases_.take_preview());
  // The preview was taken away just before, so the refusal that follows is due to the ended
  // connection and not to an occupied slot.
  owner_.alive->store(false);
  EXPECT_FALSE(leases_.claim(owner_.context("a"), "s3", t0_));
  // Nor does one without random bytes.
  Leases no_random{[] { return std::optional<std::string>(); }};
  // A fresh owner, because the flag of owner_ is already false and would hide the reason for the
  // refusal.
  Owner live;
  no_random.renew("a", true, true, false, t0_);
  EXPECT_FALSE(no_random.claim(live.context("a"), "s1", t0_));
  // The failed claim left the slot free, so the client can try again.
  EXPECT_TRUE(no_random.can_start_preview("a", t0_));
}

TEST_F(LeasesTest, TheDefaultCapabilityIsARandomToken) {
  Leases random;
  Owner live;
  random.renew("a", true, true, false, t0_);
  auto capability = random.claim(live.context("a"), "s1", t0_);
  ASSERT_TRUE(capability);
  // Five characters of prefix and 64 that follow.
  EXPECT_EQ(capability->size(), 69u);
  EXPECT_EQ(capability->rfind("vurn_", 0), 0u);
}

// A check passes for the owner and its own session, and moves the preview lease on. The check at
// 10 s is what lets the one at 24 s pass, as the lease from the claim would have ended at 15 s.
TEST_F(LeasesTest, CheckIsTheOwnersAndRenews) {
  start_preview();
  EXPECT_FALSE(leases_.check("a", "other", t0_));
  leases_.renew("b", true, true, false, t0_);
  EXPECT_FALSE(leases_.check("b", "s1", t0_));
  leases_.renew("a", true, true, false, t0_ + seconds(10));
  EXPECT_TRUE(leases_.check("a", "s1", t0_ + seconds(10)));
  // Renewed to 25 s; the client lease too runs to 25 s.
  EXPECT_TRUE(leases_.check("a", "s1", t0_ + seconds(24)));
  leases_.renew("a", true, true, true, t0_ + seconds(24));
  EXPECT_FALSE(leases_.check("a", "s1", t0_ + seconds(24)));  // minimized
}

TEST_F(LeasesTest, FramesForTheFirstReaderOnly) {
  const std::string capability = start_preview();
  std::string one_off = capability;
  // Picks a character that surely differs from the last one, so the length stays right and a
  // single character is wrong.
  one_off.back() = one_off.back() == 'x' ? 'y' : 'x';
  EXPECT_FALSE(leases_.authorize_frame("b", "s1", one_off, t0_));
  EXPECT_FALSE(leases_.authorize_frame("b", "s2", capability, t0_));
  EXPECT_FALSE(leases_.authorize_frame("b", "s1", capability.substr(1), t0_));

  // This first accepted call binds the preview to "b" as its reader. What it returns is the
  // context of the owner, "a". The refused tries above did not bind anyone.
  auto owner = leases_.authorize_frame("b", "s1", capability, t0_ + seconds(1));
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->connection_id, "a");
  // A second connection after the reader is refused; the preview goes on.
  EXPECT_FALSE(leases_.authorize_frame("c", "s1", capability, t0_ + seconds(2)));
  EXPECT_TRUE(leases_.authorize_frame("b", "s1", capability, t0_ + seconds(2)));
  // Refused frames take nothing out of the reader's hands.
  EXPECT_FALSE(leases_.take_read_preview("c"));
  // Reading does not make "b" the owner, so the owner's way of taking the preview fails for it.
  EXPECT_FALSE(leases_.take_owned_preview("b"));
  auto taken = leases_.take_read_preview("b");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session_id, "s1");
  // The capability ends with the preview: the same call that passed before is now refused.
  EXPECT_FALSE(leases_.authorize_frame("b", "s1", capability, t0_ + seconds(2)));
}

TEST_F(LeasesTest, FramesNeedAVisibleLiveOwner) {
  const std::string capability = start_preview();
  // Still flagged visible, but minimized, which counts as hidden.
  leases_.renew("a", true, false, true, t0_);
  EXPECT_FALSE(leases_.authorize_frame("a", "s1", capability, t0_));
  leases_.renew("a", true, false, false, t0_);  // visible, not in front: enough
  EXPECT_TRUE(leases_.authorize_frame("a", "s1", capability, t0_));
  owner_.alive->store(false);
  EXPECT_FALSE(leases_.authorize_frame("a", "s1", capability, t0_));
}

// The preview lease runs from 0 to 15 s; the frame at 14 s moves its end to 29 s and the one at 28
// s to 43 s, where the last call fails. The heartbeats at 10, 20 and 35 s keep the client lease
// alive up to 50 s, so that refusal can come from the preview lease alone.
TEST_F(LeasesTest, FramesRenewThePreview) {
  const std::string capability = start_preview();
  // Heartbeats keep the client lease; only frames keep the preview lease.
  leases_.renew("a", true, true, false, t0_ + seconds(10));
  EXPECT_TRUE(leases_.authorize_frame("a", "s1", capability, t0_ + seconds(14)));
  leases_.renew("a", true, true, false, t0_ + seconds(20));
  EXPECT_TRUE(leases_.authorize_frame("a", "s1", capability, t0_ + seconds(28)));
  leases_.renew("a", true, true, false, t0_ + seconds(35));
  EXPECT_FALSE(leases_.authorize_frame("a", "s1", capability, t0_ + seconds(43)));  // 15 s unread
}

// The preview ends when either its owner "a" or its reader "b" goes. "c" has a client lease of its
// own but no part in the preview, so its end takes nothing. In all three cases the connection is
// no longer visible afterwards.
TEST_F(LeasesTest, ReleaseTakesWhatTheConnectionOwnedOrRead) {
  struct Case {
    const char* ended;
    bool taken;
  };
  const Case cases[] = {{"a", true}, {"b", true}, {"c", false}};
  for (const Case& c : cases) {
    owner_.alive->store(true);
    (void)leases_.take_preview();
    const std::string capability = start_preview();
    ASSERT_TRUE(leases_.authorize_frame("b", "s1", capability, t0_));
    leases_.renew("c", true, true, false, t0_);
    EXPECT_EQ(leases_.release(c.ended).has_value(), c.taken) << c.ended;
    EXPECT_FALSE(leases_.is_visible(c.ended, t0_)) << c.ended;
  }
}

TEST_F(LeasesTest, ExpireRemovesLapsedClientsAndTheirPreview) {
  start_preview();
  // Runs to 20 s, so at 15 s "a" has lapsed while "b" has not.
  leases_.renew("b", true, true, false, t0_ + seconds(5));
  auto early = leases_.expire(t0_ + seconds(14));
  EXPECT_TRUE(early.connections.empty());
  EXPECT_FALSE(early.preview);

  auto lapsed = leases_.expire(t0_ + seconds(15));
  EXPECT_EQ(lapsed.connections, std::vector<ConnectionId>{"a"});
  ASSERT_TRUE(lapsed.preview);
  EXPECT_EQ(lapsed.preview->session_id, "s1");
  EXPECT_TRUE(leases_.is_visible("b", t0_ + seconds(15)));
  // The lapsed preview is handed out once; a later call does not report it again.
  EXPECT_FALSE(leases_.expire(t0_ + seconds(16)).preview);
}

// A preview does not wait for the client lease to run out. At 1 s that lease still holds, so no
// connection is reported, yet the preview is taken if its owner is hidden, minimized or
// disconnected.
TEST_F(LeasesTest, ExpireTakesAPreviewWhoseOwnerHidOrEnded) {
  struct Case {
    bool visible, minimized, alive;
    bool taken;
  };
  const Case cases[] = {
      {true, false, true, false},
      {false, false, true, true},
      {true, true, true, true},
      {true, false, false, true},
  };
  for (const Case& c : cases) {
    (void)leases_.take_preview();
    // The claim inside start_preview needs a live connection. The row's own value may be set only
    // after it.
    owner_.alive->store(true);
    start_preview();
    leases_.renew("a", c.visible, true, c.minimized, t0_);
    owner_.alive->store(c.alive);
    auto expired = leases_.expire(t0_ + seconds(1));
    EXPECT_TRUE(expired.connections.empty());
    EXPECT_EQ(expired.preview.has_value(), c.taken) << c.visible << c.minimized << c.alive;
  }
}

}  // namespace
}  // namespace vurn::control
