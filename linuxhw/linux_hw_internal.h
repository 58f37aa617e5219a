// Shared by the parts of the Linux hardware library.
#pragma once

#include <cstdint>
#include <string>

#include "linux_hw.h"

namespace tvk::linuxhw {

// Writes kMessagePrefix, `text` and a line feed to standard error, once per
// text and folder of hardware (a scan of the bus does not repeat a line).
void reportOnce(const Paths& paths, const std::string& text);

// Whether the process runs as root.
bool runningAsRoot();

// "0x1f" for 0x1F.
std::string hex(std::uint64_t value);

// The text of an errno value.
std::string errorText(int error);

}  // namespace tvk::linuxhw
