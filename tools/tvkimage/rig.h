// `tvkimage machine`: a simulated machine made from a backup of a board's
// flash, on which an update can be rehearsed with the board's own data.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace tvk::imagetool {

// machine BACKUP FOLDER [--flash PART] [--device-id ID] [--bus N] [--device N]:
// writes FOLDER/machine.json with one board and FOLDER/board.bin, a copy of
// BACKUP. Exit 0 when written, 1 when refused (message on `err`), 2 for
// usage errors.
int runMachine(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace tvk::imagetool
