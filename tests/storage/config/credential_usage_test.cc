/*
 * Checks the registry that counts how many guards hold each credential name. A guard adds one to
 * its name's count when it is taken and gives it back when it is destroyed, and a name whose count
 * reaches zero leaves the table. The registry is shared through a shared_ptr and read either by
 * name with holders() or as a whole through a callback in read_counts(). Work passed to
 * when_free() runs at once for an unheld name, or else when the last guard on that name goes.
 */
#include "storage/config/credential_usage.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vurn::storage {
namespace {

// An error is recorded as a test failure and then read as 0, so a check that expects 0 cannot pass
// unnoticed on a registry that refuses to answer.
std::size_t holders(const std::shared_ptr<CredentialUsageRegistry>& r, std::string_view name) {
  auto count = r->holders(name);
  EXPECT_TRUE(count) << count.error().message();
  return count.value_or(0);
}

TEST(CredentialUsageTest, TwoGuardsOnOneNameAndTheEmptyName) {
  auto registry = std::make_shared<CredentialUsageRegistry>();
  std::optional<CredentialUsageGuard> first = *credential_usage_guard(registry, "VURN_IMAP_A");
  {
    auto second = credential_usage_guard(registry, "VURN_IMAP_A");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name(), "VURN_IMAP_A");
    auto empty = credential_usage_guard(registry, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(holders(registry, "VURN_IMAP_A"), 2u);
    EXPECT_EQ(holders(registry, ""), 1u);
  }
  EXPECT_EQ(holders(registry, "VURN_IMAP_A"), 1u);
  EXPECT_EQ(holders(registry, ""), 0u);
  // The optional stays engaged after this move, so the reset below really does destroy a
  // moved-from guard. If that guard still gave back a count, the name would drop to 0 while
  // `moved` holds it.
  CredentialUsageGuard moved = std::move(*first);
  first.reset();  // the moved-from guard releases nothing
  EXPECT_EQ(holders(registry, "VURN_IMAP_A"), 1u);
  std::size_t names = 0;
  ASSERT_TRUE(registry->read_counts([&](const CredentialUsageRegistry::Counts& c) { names = c.size(); }));
  // The empty name was counted like any other and went with its guard, which leaves VURN_IMAP_A as
  // the one entry.
  EXPECT_EQ(names, 1u);
}

TEST(CredentialUsageTest, DroppingTheLastGuardRemovesTheName) {
  auto registry = std::make_shared<CredentialUsageRegistry>();
  { auto guard = credential_usage_guard(registry, "VURN_X"); }
  bool present = true;
  ASSERT_TRUE(registry->read_counts(
      [&](const CredentialUsageRegistry::Counts& c) { present = c.contains("VURN_X"); }));
  EXPECT_FALSE(present);
}

TEST(CredentialUsageTest, WhatWaitsForANameRunsOnceItsLastHolderLetsGo) {
  auto registry = std::make_shared<CredentialUsageRegistry>();
  int ran = 0;
  ASSERT_TRUE(registry->when_free("VURN_FREE", [&] { ++ran; }));
  EXPECT_EQ(ran, 1);  // nobody holds it: at once
  std::optional<CredentialUsageGuard> first = *credential_usage_guard(registry, "VURN_HELD");
  std::optional<CredentialUsageGuard> second = *credential_usage_guard(registry, "VURN_HELD");
  // The guard taken inside the waiter is a temporary that dies at the end of its statement, so
  // VURN_HELD becomes free a second time while the waiter runs. The waiter must be off the list by
  // then, or it would run again.
  ASSERT_TRUE(registry->when_free("VURN_HELD", [&] {
    ++ran;
    // Outside the mutex: the waiter may take a guard itself.
    EXPECT_TRUE(credential_usage_guard(registry, "VURN_HELD").has_value());
  }));
  first.reset();
  EXPECT_EQ(ran, 1);
  second.reset();
  EXPECT_EQ(ran, 2);
  { auto again = credential_usage_guard(registry, "VURN_HELD"); }
  EXPECT_EQ(ran, 2);  // once only
}

TEST(CredentialUsageTest, ABrokenMutexRefusesNewGuardsAndReleasesNothing) {
  auto registry = std::make_shared<CredentialUsageRegistry>();
  auto held = credential_usage_guard(registry, "VURN_Y");
  ASSERT_TRUE(held);
  // The exception leaves through read_counts() to the caller, and from then on the registry
  // answers with an error, even for a name that is still held.
  EXPECT_THROW((void)registry->read_counts([](const CredentialUsageRegistry::Counts&) {
                 throw std::runtime_error("holder failed");
               }),
               std::runtime_error);
  auto refused = credential_usage_guard(registry, "VURN_Y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Credential usage state unavailable");
  auto count = registry->holders("VURN_Y");
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), "Credential usage state unavailable");
  // Dropping a guard on a broken registry does nothing and does not fail.
  { auto gone = std::move(*held); }
}

TEST(CredentialUsageTest, GuardsFromManyThreadsBalance) {
  auto registry = std::make_shared<CredentialUsageRegistry>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([registry] {
      for (int i = 0; i < 500; ++i) {
        auto a = credential_usage_guard(registry, "VURN_SHARED");
        auto b = credential_usage_guard(registry, "VURN_SHARED");
        // ASSERT_TRUE returns from the lambda alone, so a failure ends this thread's loop and the
        // joins below still happen. In total 4 threads x 500 rounds x 2 guards make 4000 guards
        // that must cancel out.
        ASSERT_TRUE(a && b);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(holders(registry, "VURN_SHARED"), 0u);
}

TEST(CredentialUsageTest, TheProcessRegistryIsOne) {
  EXPECT_EQ(credential_usage_registry().get(), credential_usage_registry().get());
  auto guard = credential_usage_guard(credential_usage_registry(), "VURN_PROCESS_WIDE");
  ASSERT_TRUE(guard);
  EXPECT_EQ(holders(credential_usage_registry(), "VURN_PROCESS_WIDE"), 1u);
}

}  // namespace
}  // namespace vurn::storage
