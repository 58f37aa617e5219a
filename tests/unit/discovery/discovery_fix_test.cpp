// The fix tools' build of discovery: only the Corvalin group, and the serial
// number always at PINS offset 12.
#include <gtest/gtest.h>

#include <cstdio>

#include "discovery.h"
#include "sim_bus.h"
#include "tvk_config.h"

namespace tvk::bios {
namespace {

namespace cfg = tvk::config;

std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

TEST(FixToolsDiscovery, ElmiraChipsAreNotCandidates) {
  test::SimBus bus(R"({"boards": [)" + test::board(1, 0, hex(cfg::TVK_DEVID_ELMIRA_1)) + "," +
                   test::board(2, 0, hex(cfg::TVK_DEVID_ELMIRA_2)) + "," +
                   test::board(3, 0, hex(cfg::TVK_DEVID_DORVAN)) + "]}");
  PciLocation table[kMaxBoards];
  std::uint32_t count = 0;
  ASSERT_TRUE(scanBoards(table, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(table[0], 0x300u);
  EXPECT_FALSE(classifyBoard(0x100));

  std::vector<std::uint8_t> pins(1024);
  for (std::size_t i = 0; i < pins.size(); ++i) pins[i] = static_cast<std::uint8_t>(i);
  std::uint8_t serial[16];
  ASSERT_TRUE(readSerialNumber(0x100, pins, serial));
  EXPECT_EQ(serial[0], 12);
}

}  // namespace
}  // namespace tvk::bios
