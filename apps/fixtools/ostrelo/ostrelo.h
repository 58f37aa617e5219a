// The system logo fix tool: bit 6 of PINS byte 160; enabling also turns VESA
// mode 101h back on (bit 5 cleared) and needs a minimum BIOS version.
#pragma once

#include <cstdint>

#include "fixtool.h"

namespace tvk::ostrelo {

const fixtool::ToolDefinition& tool();
// The model class of a board: 0 on every chip but the Dorvan; on the Dorvan
// 1 when PINS byte 417 is 3, else 2.
std::uint8_t modelClass(std::uint16_t deviceId, std::uint8_t pinsByte417);

}  // namespace tvk::ostrelo
