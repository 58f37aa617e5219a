#include "vandrel.h"

namespace tvk::vandrel {

const char* loadString(unsigned id);  // generated from the resource script
const ui::Resources& resources();     // likewise

namespace {

constexpr std::uint8_t kCountsAsDisabled = 0x10;  // cleared on enabling, never set
constexpr std::uint8_t kDisabled = 0x20;

}  // namespace

// This tool's texts have numbers of their own, and its home page a heading.
const fixtool::ToolDefinition& tool() {
  static const fixtool::ToolDefinition t{
      .programName = "vandrel",
      .loadString = loadString,
      .resources = &resources(),
      .texts = {.heading = 204, .optionLabel = 205, .warning = 212, .busy = 213, .restart = 214, .back = 216,
                .restartLink = 217, .retrieving = 219, .select = 221, .cardTitle = 218, .selectAnother = 302},
      .home = {.heading = 2017, .optionLabel = 2018, .select = 2023, .link1 = 2022, .link2 = 2021},
      .option = {.byte = 160, .stateMask = kCountsAsDisabled | kDisabled, .enabledValue = 0,
                 .enable = {.clear = kCountsAsDisabled | kDisabled}, .disable = {.set = kDisabled},
                 .confirmation = 211}};
  return t;
}

}  // namespace tvk::vandrel
