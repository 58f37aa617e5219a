// The life of the BIOS update utility from start to exit.
#pragma once

#include <cstdint>

namespace tvk::quellar {

// Text of the program's string table by number ("" when absent).
const char* text(unsigned id);

inline constexpr const char* kFlashToolsMutexName = "TVK_FLASH_TOOLS_MUTEX_NAME";
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 98;

// Entry point: `commandLine` is the text after the program name; an empty
// line selects the wizard. Returns the process exit code.
int quellarMain(const char* commandLine);

// Console output callbacks (the user value is ignored).
void writeOut(void* user, const char* text);
void writeErr(void* user, const char* text);

// Runs the console on a command line; returns the console exit code.
int runConsole(const char* commandLine);

// Releases the driver package and asks the system to restart.
void restartComputer();


}  // namespace tvk::quellar
