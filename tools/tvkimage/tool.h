// The `tvkimage` command line: one subcommand per job on BIOS images.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvk::imagetool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the tool on its arguments (without the program name). Results go to
// `out`, faults and usage texts to `err`. Returns the process exit code.
int runTool(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// A number in decimal or, with a 0x prefix, hexadecimal, at most `max`.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max);

// Writes the whole file or, on any failure, leaves the path as it was:
// the bytes go to a temporary file beside it that then replaces it.
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::string& error);

}  // namespace tvk::imagetool
