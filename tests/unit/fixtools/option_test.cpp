// The options of the three fix tools and their version gates, as tables:
// the byte before, the state shown, the switch, the byte after, the
// confirmation asked; the products, versions and models refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lirenza.h"
#include "ostrelo.h"
#include "tvk_config.h"
#include "vandrel.h"

namespace tvk::fixtool {
namespace {

// One row per byte value: what enabled() shows for `before`, the byte after switching to the other
// state, and the confirmation text id for that switch.
struct SwitchCase {
  const char* tool;
  std::uint8_t before;
  bool shownEnabled;
  std::uint8_t after;  // after the switch the link offers
  unsigned confirmation;
};

// Any name other than ostrelo or vandrel gives Lirenza, so a misspelt tool name in a table tests
// Lirenza.
const ToolDefinition& toolNamed(const std::string& name) {
  if (name == "ostrelo") return ostrelo::tool();
  if (name == "vandrel") return vandrel::tool();
  return lirenza::tool();
}

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

// The switch always goes to the opposite of the shown state, and the confirmation is asked for the
// same byte and direction.
TEST_P(SwitchTest, StateEditAndConfirmation) {
  const SwitchCase& c = GetParam();
  const OptionDefinition& o = toolNamed(c.tool).option;
  EXPECT_EQ(o.enabled(c.before), c.shownEnabled);
  const std::uint8_t after = o.switched(c.before, !c.shownEnabled);
  EXPECT_EQ(after, c.after) << std::hex << "before 0x" << int(c.before);
  EXPECT_EQ(o.enabled(after), !c.shownEnabled) << "the switch turns the state over";
  EXPECT_EQ(o.confirmationFor(c.before, !c.shownEnabled), c.confirmation);
}

// For Ostrelo, 0xBF has bit 6 clear and so shows disabled; enabling sets bit 6 and clears bit 5,
// giving 0xDF, and asks 210 because bit 5 was set. From 0x9F bit 5 is already clear, so 0xDF comes
// with 209. Vandrel's 0xCF has neither bit, shows enabled, and disabling gives 0xEF.
INSTANTIATE_TEST_SUITE_P(
    Options, SwitchTest,
    ::testing::Values(
        // Ostrelo: bit 6 of byte 160; enabling clears bit 5 (mode 101h back
        // on) and says so when it was set; disabling leaves bit 5 alone.
        SwitchCase{"ostrelo", 0x00, false, 0x40, 209}, SwitchCase{"ostrelo", 0x20, false, 0x40, 210},
        SwitchCase{"ostrelo", 0xBF, false, 0xDF, 210}, SwitchCase{"ostrelo", 0x40, true, 0x00, 209},
        SwitchCase{"ostrelo", 0x60, true, 0x20, 209}, SwitchCase{"ostrelo", 0xFF, true, 0xBF, 209},
        SwitchCase{"ostrelo", 0x9F, false, 0xDF, 209},
        // Vandrel: bits 4 and 5 of byte 160; either disables the mode,
        // enabling clears both, disabling sets bit 5 only.
        SwitchCase{"vandrel", 0x00, true, 0x20, 211}, SwitchCase{"vandrel", 0x10, false, 0x00, 211},
        SwitchCase{"vandrel", 0x20, false, 0x00, 211}, SwitchCase{"vandrel", 0x30, false, 0x00, 211},
        SwitchCase{"vandrel", 0xFF, false, 0xCF, 211}, SwitchCase{"vandrel", 0xCF, true, 0xEF, 211},
        SwitchCase{"vandrel", 0x4F, true, 0x6F, 211},
        // Lirenza: bit 6 of byte 161; bit 0 (the TV standard) and the rest
        // stay as they are.
        SwitchCase{"lirenza", 0x01, false, 0x41, 209}, SwitchCase{"lirenza", 0x00, false, 0x40, 209},
        SwitchCase{"lirenza", 0x41, true, 0x01, 209}, SwitchCase{"lirenza", 0xBE, false, 0xFE, 209},
        SwitchCase{"lirenza", 0xFF, true, 0xBF, 209}));

TEST(Options, EachToolWorksOnItsOwnByte) {
  EXPECT_EQ(ostrelo::tool().option.byte, 160u);
  EXPECT_EQ(vandrel::tool().option.byte, 160u);
  EXPECT_EQ(lirenza::tool().option.byte, 161u);
}

// Every bit a tool does not own stays as it was, for every byte value.
TEST(Options, NoOtherBitChangesForAnyValue) {
  // Each mask holds the bits a tool may change; Ostrelo's includes bit 5, which enabling can
  // clear. All 256 values are tried in both directions.
  struct Owned {
    const char* tool;
    std::uint8_t bits;
  };
  for (const Owned& o : {Owned{"ostrelo", 0x60}, Owned{"vandrel", 0x30}, Owned{"lirenza", 0x40}}) {
    const OptionDefinition& option = toolNamed(o.tool).option;
    for (int v = 0; v < 256; ++v)
      for (bool enabling : {false, true}) {
        const auto value = static_cast<std::uint8_t>(v);
        EXPECT_EQ(option.switched(value, enabling) & ~o.bits, value & ~o.bits) << o.tool << " " << v;
      }
  }
}

// ---- Version gates ----------------------------------------------------------

std::uint32_t packed(unsigned major, unsigned minor, unsigned build = 7) {
  // Major sits from bit 20 and minor from bit 10, so packed values compare as versions while minor
  // and build stay under 1024: 1.3 build 7 is 0x100C07.
  return (major << 20) | (minor << 10) | build;
}

// refusedWith is the text id gateRejection should return, or nullopt when the version is allowed.
struct GateCase {
  const char* tool;
  const char* product;
  unsigned major, minor;
  std::uint8_t modelClass;
  std::optional<unsigned> refusedWith;  // the row's text, or nothing when allowed
};

class GateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateTest, RefusedBelowTheProductsMinimum) {
  const GateCase& c = GetParam();
  EXPECT_EQ(gateRejection(toolNamed(c.tool).option, c.product, packed(c.major, c.minor), c.modelClass),
            c.refusedWith)
      << c.tool << " " << c.product << " " << c.major << "." << c.minor << " class " << int(c.modelClass);
}

INSTANTIATE_TEST_SUITE_P(
    Gates, GateTest,
    ::testing::Values(
        GateCase{"ostrelo", "R20", 1, 2, 0, 404u}, GateCase{"ostrelo", "R20", 1, 3, 0, std::nullopt},
        GateCase{"ostrelo", "R20", 2, 0, 0, std::nullopt}, GateCase{"ostrelo", "R20", 0, 9, 0, 404u},
        GateCase{"ostrelo", "R40", 1, 0, 2, std::nullopt}, GateCase{"ostrelo", "R40", 0, 15, 0, 405u},
        // R60: the Dorvan with byte 417 = 3 (class 1) needs 1.5, others 1.1.
        GateCase{"ostrelo", "R60", 1, 4, 1, 407u}, GateCase{"ostrelo", "R60", 1, 5, 1, std::nullopt},
        GateCase{"ostrelo", "R60", 1, 4, 0, std::nullopt}, GateCase{"ostrelo", "R60", 1, 4, 2, std::nullopt},
        GateCase{"ostrelo", "R60", 1, 0, 0, 406u}, GateCase{"ostrelo", "R60", 1, 0, 2, 406u},
        GateCase{"ostrelo", "R60", 1, 1, 2, std::nullopt}, GateCase{"ostrelo", "R60", 0, 5, 1, 407u},
        GateCase{"ostrelo", "R80", 0, 0, 0, std::nullopt}, GateCase{"ostrelo", "R2", 0, 0, 0, std::nullopt},
        GateCase{"ostrelo", "r20", 1, 0, 0, std::nullopt},
        GateCase{"lirenza", "R40", 1, 4, 0, 405u}, GateCase{"lirenza", "R40", 1, 5, 0, std::nullopt},
        GateCase{"lirenza", "R40", 1, 9, 0, std::nullopt}, GateCase{"lirenza", "R40", 2, 0, 0, std::nullopt},
        GateCase{"lirenza", "R20", 1, 7, 0, 404u}, GateCase{"lirenza", "R20", 1, 8, 0, std::nullopt},
        GateCase{"lirenza", "R60", 1, 6, 1, 406u}, GateCase{"lirenza", "R60", 1, 7, 2, std::nullopt},
        GateCase{"lirenza", "R60", 0, 15, 0, 406u}, GateCase{"lirenza", "R10", 0, 0, 0, std::nullopt},
        GateCase{"vandrel", "R20", 0, 0, 0, std::nullopt}));

// Each id's text is a minimum version with a trailing space; Lirenza uses the same ids for
// different versions.
TEST(Gates, MinimumTextsAreTheRowsStrings) {
  struct Text {
    const ToolDefinition& tool;
    unsigned id;
    const char* text;
  };
  for (const Text& t : {Text{ostrelo::tool(), 404, "1.3 "}, Text{ostrelo::tool(), 405, "1.0 "},
                        Text{ostrelo::tool(), 406, "1.1 "}, Text{ostrelo::tool(), 407, "1.5 "},
                        Text{lirenza::tool(), 404, "1.8 "}, Text{lirenza::tool(), 405, "1.5 "},
                        Text{lirenza::tool(), 406, "1.7 "}})
    EXPECT_STREQ(t.tool.loadString(t.id), t.text) << t.id;
}

// On the Dorvan, model byte 3 gives class 1 and the other values give 2; every other chip gives 0
// even with 3. Class 1 is the one the R60 gate refuses with 407.
TEST(ModelClass, OnlyTheDorvanTellsItsModelsApart) {
  EXPECT_EQ(ostrelo::modelClass(config::TVK_DEVID_DORVAN, 3), 1);
  EXPECT_EQ(ostrelo::modelClass(config::TVK_DEVID_DORVAN, 2), 2);
  EXPECT_EQ(ostrelo::modelClass(config::TVK_DEVID_DORVAN, 0), 2);
  for (std::uint16_t id : {config::TVK_DEVID_CORVALIN_1, config::TVK_DEVID_CORVALIN_2, config::TVK_DEVID_BREVON,
                           config::TVK_DEVID_CALDER})
    EXPECT_EQ(ostrelo::modelClass(id, 3), 0) << id;
}

// The field is 16 chars with no room for a terminator: a full one must show all 16, and a shorter
// one stops at its NUL.
TEST(SerialNumber, SixteenCharactersWithoutTerminatorAreShownWhole) {
  char full[16];
  std::memcpy(full, "ABCDEFGHIJKLMNOP", 16);
  EXPECT_EQ(serialText(full), "ABCDEFGHIJKLMNOP");
  char shorter[16] = "SN1";
  EXPECT_EQ(serialText(shorter), "SN1");
}

// The shared texts by each tool's numbers (Vandrel's differ).
TEST(Texts, SharedTextsByEachToolsNumbers) {
  // Each tool maps the same roles to its own ids in `texts`; the strings must be the same for all
  // three.
  for (const ToolDefinition* t : {&ostrelo::tool(), &vandrel::tool(), &lirenza::tool()}) {
    const ToolTexts& n = t->texts;
    EXPECT_STREQ(t->loadString(n.select), "Select an operation");
    EXPECT_STREQ(t->loadString(n.cardTitle), "Select one of the following graphics cards:");
    EXPECT_STREQ(t->loadString(n.retrieving), "Retrieving Tarvik hardware information. Please wait...");
    EXPECT_STREQ(t->loadString(n.back), "< Back");
    EXPECT_STREQ(t->loadString(n.restartLink), "Restart");
    EXPECT_STREQ(t->loadString(n.busy), "Tarvik BIOS update in progress...");
    EXPECT_STREQ(t->loadString(n.selectAnother), "> Select another Tarvik graphics card");
    // The rule is 88 underscores; the warning is checked by its opening words only.
    EXPECT_EQ(std::string(t->loadString(n.rule)), std::string(88, '_'));
    EXPECT_EQ(std::string(t->loadString(n.warning)).rfind("WARNING: Don't restart", 0), 0u);
  }
  // Vandrel's id 212 and its warning role give the same text.
  EXPECT_STREQ(vandrel::tool().loadString(212), vandrel::tool().loadString(vandrel::tool().texts.warning));
  // Id 1 is each tool's title.
  EXPECT_STREQ(ostrelo::tool().loadString(1), "Tarvik System Logo Fix");
  EXPECT_STREQ(vandrel::tool().loadString(1), "Tarvik VBE Setup");
  EXPECT_STREQ(lirenza::tool().loadString(1), "Tarvik System Logo Color Fix");
}

}  // namespace
}  // namespace tvk::fixtool
