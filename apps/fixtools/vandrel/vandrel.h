// The VESA mode 101h setup tool: bits 4 and 5 of PINS byte 160, either of
// which disables the mode; no version gate.
#pragma once

#include "fixtool.h"

namespace tvk::vandrel {

const fixtool::ToolDefinition& tool();

}  // namespace tvk::vandrel
