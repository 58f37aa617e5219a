// The fix tools' build of the BIOS layer: no Elmira family, and the PINS
// checksum at byte 511 whatever the PINS version says.
#include <gtest/gtest.h>

#include "bios_test_support.h"
#include "image_layout.h"
#include "pins_text.h"
#include "tvk_config.h"

namespace {

using namespace tvk::bios;
using namespace tvk::biostest;
namespace cfg = tvk::config;

TEST(FixProfile, ElmiraChipsHaveNoFamily) {
  for (std::uint16_t id : {cfg::TVK_DEVID_ELMIRA_1, cfg::TVK_DEVID_ELMIRA_2}) {
    EXPECT_EQ(biosChipFamily(id), ChipFamily::None);
    EXPECT_EQ(biosTextFamily(id), nullptr);
  }
  EXPECT_EQ(biosChipFamily(cfg::TVK_DEVID_CALDER), ChipFamily::Calder);
  EXPECT_EQ(biosTextFamily(cfg::TVK_DEVID_CORVALIN_2), &biosCorvalinText());
}

TEST(FixProfile, ChecksumStaysAtByte511FromVersion800On) {
  for (std::uint16_t version : {0, 799, 800, 2050, 0xFFFF}) EXPECT_EQ(biosPinsChecksumPosition(version), 511u);
  ByteVector pins = pinsOf(build(optionsFor(cfg::TVK_DEVID_BREVON, 512, 900)));
  pins[200] ^= 0x11;
  const ByteVector changed = pins;
  ASSERT_EQ(biosSetPinsChecksum(pins), 1);
  EXPECT_TRUE(biosCheckPins(pins));
  EXPECT_EQ(pins[10], changed[10]);
  EXPECT_NE(pins[511], changed[511]);
  // A short PINS that the full build checks at byte 10 has no byte 511 here.
  ByteVector shortPins(64, 0);
  putWord(shortPins, 0, kPinsSignature);
  putWord(shortPins, kPinsVersionOffset, 800);
  EXPECT_EQ(biosSetPinsChecksum(shortPins), 0);
  EXPECT_FALSE(biosCheckPins(shortPins));
}

}  // namespace
