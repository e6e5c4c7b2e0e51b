/*
 * Checks how an audio sink is judged from its description, form factor, bus and active port: 1 for
 * a speaker, 0 for another recognised kind of output, and -1 when nothing tells.
 */
#include <gtest/gtest.h>

#include "platform/native/audio.h"

namespace vurn::platform::native {
namespace {

TEST(ClassifySink, FollowsTheFormFactorTable) {
  struct Case {
    const char* what;
    audio::SinkInfo sink;
    int expected;
  };
  // An absent port is nullopt, which differs from port type 1: that one is present but unknown.
  auto sink = [](std::string description, std::string form, std::string bus, std::optional<int> port) {
    audio::SinkInfo s;
    s.description = std::move(description);
    s.form_factor = std::move(form);
    s.bus = std::move(bus);
    s.active_port_type = port;
    return s;
  };
  // Signs of a headset or of USB win over signs of a speaker. Port 2 alone gives 1, but with
  // "Headphones" in the description it gives 0, and a speaker form factor on USB gives 0 as well.
  // The description decides for 1 where form factor and port are missing.
  const Case cases[] = {
      {"laptop speaker port", sink("Built-in Audio Analog Stereo", "", "pci", 2), 1},
      {"internal form factor", sink("Built-in Audio", "internal", "pci", std::nullopt), 1},
      {"speaker on USB", sink("USB Speaker", "speaker", "usb", std::nullopt), 0},
      {"speaker named headphones", sink("Gaming Headphones", "", "pci", 2), 0},
      {"speaker named airpods", sink("AirPods Pro", "speaker", "", std::nullopt), 0},
      {"headphone port", sink("Built-in Audio", "", "pci", 3), 0},
      {"bluetooth headset", sink("WH-1000", "headset", "bluetooth", std::nullopt), 0},
      {"bluetooth port type", sink("Something", "", "", 15), 0},
      {"HDMI output", sink("HDMI / DisplayPort", "", "pci", 10), 0},
      {"S/PDIF", sink("Digital Output", "", "pci", 9), 0},
      {"line out", sink("Line Out", "", "pci", 4), 0},
      {"no form factor, speakers in name", sink("Desk speakers", "", "", std::nullopt), 1},
      {"no form factor, Chinese speaker", sink("扬声器 (Realtek)", "", "", std::nullopt), 1},
      {"no form factor, headset in name", sink("Headset speaker", "", "", std::nullopt), 0},
      {"no form factor, on USB", sink("Speaker", "", "usb", std::nullopt), 0},
      {"null sink", sink("Null Output", "", "", std::nullopt), -1},
      {"unknown port type", sink("Aux", "", "", 1), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_sink(c.sink), c.expected) << c.what;
}

}  // namespace
}  // namespace vurn::platform::native
