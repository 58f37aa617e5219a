// Which chips a build accepts and where it finds their register window.
// Built twice: against the full library and against the fix tools' one
// (TVK_EXPECT_FIXTOOLS_PROFILE=1), each with its own expectations.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "eeprom_storage.h"
#include "fake_hardware.h"

#ifndef TVK_EXPECT_FIXTOOLS_PROFILE
#define TVK_EXPECT_FIXTOOLS_PROFILE 0
#endif

namespace tvk::ee::test {
namespace {

constexpr bool kFixTools = TVK_EXPECT_FIXTOOLS_PROFILE != 0;

struct Chip {
  const char* name;
  std::uint16_t id;
  bool accepted[2];    // full build, fix tools' build
  bool testsBar64[2];  // BAR0 type looked at
};

const std::vector<Chip> kChips{
    {"Corvalin 1", config::TVK_DEVID_CORVALIN_1, {true, true}, {false, false}},
    {"Corvalin 2", config::TVK_DEVID_CORVALIN_2, {true, true}, {false, false}},
    {"Dorvan", config::TVK_DEVID_DORVAN, {true, true}, {false, false}},
    {"Brevon", config::TVK_DEVID_BREVON, {true, true}, {true, true}},
    {"Calder", config::TVK_DEVID_CALDER, {true, true}, {true, true}},
    {"Elmira 1", config::TVK_DEVID_ELMIRA_1, {true, false}, {true, false}},
    {"Elmira 2", config::TVK_DEVID_ELMIRA_2, {true, false}, {false, false}},
    {"another chip of the maker", 0x0C12, {false, false}, {false, false}},
};

TEST(ProfileTest, AcceptedChipsAndTheirWindowBar) {
  const int build = kFixTools ? 1 : 0;
  for (const Chip& chip : kChips) {
    for (bool bar0Is64Bit : {false, true}) {
      SCOPED_TRACE(std::string(chip.name) + (bar0Is64Bit ? ", 64-bit BAR0" : ", 32-bit BAR0"));
      FakeHardware fake;
      fake.setBoard(chip.id, 0x07, bar0Is64Bit);
      EepromStorage storage;
      const int result = eeInit(storage.get(), FakeHardware::kLocation);
      if (!chip.accepted[build]) {
        EXPECT_EQ(result, EE_ERR_UNSUPPORTED_DEVICE);
        EXPECT_TRUE(fake.maps.empty());
        continue;
      }
      EXPECT_EQ(result, EE_OK);
      // Behind a 64-bit BAR0 the register at 0x14 holds BAR0's upper half;
      // a chip whose BAR0 type is not looked at maps that.
      const std::uint32_t physical = bar0Is64Bit && !chip.testsBar64[build] ? FakeHardware::kBar0UpperHalf
                                                                             : FakeHardware::kWindowBase;
      EXPECT_EQ(fake.maps, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{physical, 0x1FFF}}));
      eeRelease(storage.get());
    }
  }
}

}  // namespace
}  // namespace tvk::ee::test
