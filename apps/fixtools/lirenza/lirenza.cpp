/*
 * Describes the logo colour fix tool to the shared frame: bit 6 (0x40) of PINS byte 161 is set to
 * enable and cleared to disable, and R20, R40 and R60 boards need BIOS 1.8, 1.5 and 1.7 to enable
 * it.
 */
#include "lirenza.h"

namespace tvk::lirenza {

const char* loadString(unsigned id);  // generated from the resource script
const ui::Resources& resources();     // likewise

namespace {

constexpr std::uint8_t kColourFix = 0x40;

constexpr fixtool::GateRow kGate[] = {
    {"R20", fixtool::kAnyModel, 8, 404},
    {"R40", fixtool::kAnyModel, 5, 405},
    {"R60", fixtool::kAnyModel, 7, 406},
};

}  // namespace

const fixtool::ToolDefinition& tool() {
  static const fixtool::ToolDefinition t{
      .programName = "lirenza",
      .loadString = loadString,
      .resources = &resources(),
      .option = {.byte = 161, .stateMask = kColourFix, .enabledValue = kColourFix, .enable = {.set = kColourFix},
                 .disable = {.clear = kColourFix}, .confirmation = 209, .gate = kGate}};
  return t;
}

}  // namespace tvk::lirenza
