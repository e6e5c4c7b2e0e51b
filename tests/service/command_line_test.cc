/*
 * Tests the two readings of the service's arguments: launch_form picks a form from the list as a
 * whole, and parse_service_options turns a list into ServiceOptions or a refusal. The cases are
 * tables of argument lists, with refusals compared by their message text, so a change of wording
 * fails here too.
 */
#include "service/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::service {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLineTest, TheShapeOfTheArgumentsChoosesTheForm) {
  // The special forms need their option to stand alone and in exact case: a second argument after
  // --uninstall, or the spelling --Uninstall, falls through to the executor form.
  const std::pair<Args, LaunchForm> cases[] = {
      {{}, LaunchForm::launcher},
      {{"--uninstall"}, LaunchForm::uninstall},
      {{"--launch-beta"}, LaunchForm::beta_launcher},
      {{"--launch-user"}, LaunchForm::beta_launcher},
      {{"--uninstall", "--background"}, LaunchForm::executor},
      {{"--Uninstall"}, LaunchForm::executor},
      {{"--background"}, LaunchForm::executor},
      {{"--runtime-role"}, LaunchForm::executor},  // the entry answers the probe first
  };
  for (const auto& [args, form] : cases) EXPECT_EQ(launch_form(args), form) << args.size();
}

TEST(CommandLineTest, RefusalsInTheOrderTheyArise) {
  // Faults found while reading the list come before missing options: a trailing --gui-app is
  // refused for its lack of a value although --data-dir is missing too. Of the required options
  // --data-dir is checked first, so --background alone names that one. A text that begins with a
  // dash is not taken as a value, which is why --data-dir followed by --resources is refused.
  const std::pair<Args, std::string> cases[] = {
      {{"--no-workers", "--no-workers"}, "Duplicate Service option"},
      {{"--data-dir", "/d", "--data-dir", "/e"}, "Duplicate Service option"},
      {{"--runtime-role", "--background"}, "Unknown Windows Service option"},
      {{"--uninstall", "--data-dir", "/d"}, "Unknown Windows Service option"},
      {{"--data-dir", "/d", "--resources", "/r", "/extra"}, "Unknown Windows Service option"},
      {{"--DATA-DIR", "/d"}, "Unknown Windows Service option"},
      {{"--data-dir", "--resources", "/r"}, "Service option requires an absolute path"},
      {{"--data-dir", "-x"}, "Service option requires an absolute path"},
      {{"--resources", "/r", "--gui-app"}, "Service option requires an absolute path"},
      {{"--background"}, "Explicit --data-dir required for executor arguments"},
      {{"--resources", "/r"}, "Explicit --data-dir required for executor arguments"},
      {{"--data-dir", "/d"}, "Explicit --resources required"},
      // A value is not an option: the same text twice is fine.
      {{"--data-dir", "/x", "--resources", "/x", "--no-workers"}, ""},
  };
  for (const auto& [args, error] : cases) {
    auto parsed = parse_service_options(args);
    EXPECT_EQ(parsed ? "" : parsed.error().message(), error) << args[0] << " " << args.size();
  }
}

TEST(CommandLineTest, OptionsInAnyOrderKeepTheirTextsAsGiven) {
  // The relative path passes through unchanged, so a parsed path is not yet known to be absolute.
  auto parsed = parse_service_options(Args{"--platform-ui", "--resources", "rel/res", "--background",
                                           "--gui-app", "/g/app.exe", "--no-workers", "--data-dir", ""});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (ServiceOptions{"", "rel/res", "/g/app.exe", false, true, true}));
  // Without flags there is no GUI path, the workers are on and the last two fields are off; the
  // list above turns each of these round.
  EXPECT_EQ(*parse_service_options(Args{"--data-dir", "/d", "--resources", "/r"}),
            (ServiceOptions{"/d", "/r", std::nullopt, true, false, false}));
}

}  // namespace
}  // namespace vurn::service
