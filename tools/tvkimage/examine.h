// `tvkimage info` and `tvkimage check`: look at a BIOS file or a flash backup
// without touching a board. Both decode the file with the BIOS layer's own
// bounded functions, so they show exactly what a board's tools would see.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace tvk::imagetool {

// info FILE: one "Key: value" line per decoded item. Exit 0 when the file
// was read, 1 when it could not be (message on `err`), 2 for usage errors.
int runInfo(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// check FILE [--device-id ID]: the acceptance test of a BIOS file and, with
// an ID, the board match. One line on `out`; exit 0 when everything passes,
// 1 when a condition fails or the file cannot be read, 2 for usage errors.
int runCheck(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace tvk::imagetool
