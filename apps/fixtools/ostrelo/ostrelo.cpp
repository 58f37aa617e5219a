#include "ostrelo.h"

#include "tvk_config.h"

namespace tvk::ostrelo {

const char* loadString(unsigned id);  // generated from the resource script
const ui::Resources& resources();     // likewise

namespace {

constexpr std::uint8_t kMode101Disabled = 0x20;
constexpr std::uint8_t kLogoFix = 0x40;
constexpr std::size_t kModelByte = 417;

// Minimum BIOS versions for enabling the fix; the R60 on the Dorvan with
// byte 417 = 3 (class 1) needs more than on the other models.
constexpr fixtool::GateRow kGate[] = {
    {"R20", fixtool::kAnyModel, 3, 404},
    {"R40", fixtool::kAnyModel, 0, 405},
    {"R60", 1u << 1, 5, 407},
    {"R60", (1u << 0) | (1u << 2), 1, 406},
};

void setModelClass(fixtool::FixBoardRecord& record) {
  std::uint32_t id = 0;
  static_cast<void>(hw::hw.csReadDword(record.location, 0, &id));  // an open board answers
  record.modelClass = modelClass(static_cast<std::uint16_t>(id >> 16), record.pins[kModelByte]);
}

}  // namespace

std::uint8_t modelClass(std::uint16_t deviceId, std::uint8_t pinsByte417) {
  if (deviceId != config::TVK_DEVID_DORVAN) return 0;
  return pinsByte417 == 3 ? 1 : 2;
}

// Enabling the fix also turns mode 101h back on, and says so.
const fixtool::ToolDefinition& tool() {
  static const fixtool::ToolDefinition t{
      .programName = "ostrelo",
      .loadString = loadString,
      .resources = &resources(),
      .option = {.byte = 160, .stateMask = kLogoFix, .enabledValue = kLogoFix,
                 .enable = {.clear = kMode101Disabled, .set = kLogoFix}, .disable = {.clear = kLogoFix},
                 .confirmation = 209, .longerWhenEnablingWith = kMode101Disabled, .longerConfirmation = 210,
                 .gate = kGate, .initRecord = setModelClass}};
  return t;
}

}  // namespace tvk::ostrelo
