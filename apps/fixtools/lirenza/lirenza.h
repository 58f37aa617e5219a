// The system logo colour fix tool: bit 6 of PINS byte 161 (bit 0 there is
// the TV output standard); enabling needs a minimum BIOS version.
#pragma once

#include "fixtool.h"

namespace tvk::lirenza {

const fixtool::ToolDefinition& tool();

}  // namespace tvk::lirenza
