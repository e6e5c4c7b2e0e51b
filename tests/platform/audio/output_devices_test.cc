/*
 * Checks how a list of sinks and the name of the default become the devices offered, including
 * repeated, unnamed and undescribed sinks.
 */
#include "platform/audio/output_devices.h"

#include <gtest/gtest.h>

namespace vurn::platform::audio {
namespace {

SinkInfo sink(std::string name, std::string description) {
  SinkInfo info;
  info.name = std::move(name);
  info.description = std::move(description);
  return info;
}

TEST(OutputDevicesTest, ListsEachSinkOnceAndMarksTheDefault) {
  // Five sinks give three devices: the unnamed one is dropped, and the second "speakers" loses to
  // the first, whose description stays.
  const std::vector<SinkInfo> sinks = {sink("speakers", "Built-in Audio"), sink("", "No name"),
                                       sink("headset", "USB Headset"), sink("speakers", "Built-in Audio (copy)"),
                                       sink("hdmi", "")};
  const auto devices = output_devices_of(sinks, "headset");
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].id, "speakers");
  EXPECT_EQ(devices[0].name, "Built-in Audio");
  EXPECT_FALSE(devices[0].is_default);
  EXPECT_EQ(devices[1].id, "headset");
  EXPECT_TRUE(devices[1].is_default);
  EXPECT_EQ(devices[2].name, "hdmi");  // no description: the name
  // An empty default name marks no device, even though one sink's name is empty too.
  for (const auto& device : output_devices_of(sinks, "")) EXPECT_FALSE(device.is_default) << device.id;
}

}  // namespace
}  // namespace vurn::platform::audio
