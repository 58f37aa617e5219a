/*
 * Fuzz body for the console command line. It splits the input into a default board location and a
 * line, and puts the default device in front of the line with applyDefaultDevice. It then parses
 * the result into a CommandTable and checks the table's promises, aborting through require when
 * one fails.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.h"
#include "input_fuzz_bodies.h"

namespace tvk::inputfuzz {
namespace {

using namespace tvk::quellar;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

// True when a zero byte lies inside the fixed kNameSize field, so reading the name as a C string
// stays inside it.
bool terminated(const char (&field)[kNameSize]) { return std::memchr(field, '\0', kNameSize) != nullptr; }

}  // namespace

void fuzzCommandLine(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return;
  // The word is little-endian. The top byte is widened to 32 bits before its shift, so a value of
  // 0x80 or more does not shift into an int's sign bit. For example, bytes 34 12 00 80 give
  // location 0x1234 with a default board present.
  const std::uint32_t word = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  const bool hasDefault = (word & 0x80000000u) != 0;
  const hw::PciLocation location = word & 0xFFFFu;
  const auto rest = data.subspan(4);
  const auto text = reinterpret_cast<const char*>(rest.data());
  // The line stops at the first zero byte, because the parser gets applied.c_str(), and text past
  // an embedded zero would never reach it.
  const std::string line(text, std::find(text, text + rest.size(), '\0'));

  const std::string applied = applyDefaultDevice(line, location, hasDefault);
  // Either the line comes back unchanged, or, only when there is a default, it comes back as "/dev
  // " plus something and then a space and the original line.
  require(applied == line || (hasDefault && applied.ends_with(" " + line) && applied.starts_with("/dev ")),
          "the default device only goes in front of the line");

  CommandTable table;
  const bool valid = parseCommandLine(&table, applied.c_str());
  // Checked before the result is looked at, since a refused line may still have filled entries in
  // the table.
  require(table.count <= kMaxCommands, "at most four commands");
  if (!valid) return;
  require(table.count > 0, "a valid line has a command");
  for (int a = 0; a < table.count; ++a) {
    require(table.kinds[a] >= DumpPins && table.kinds[a] <= Force, "a known kind");
    require(table.nameCounts[a] == 1 || table.nameCounts[a] == 2, "one or two names");
    require(table.nameCounts[a] == 1 || table.kinds[a] == Parameters, "only -s takes a second file");
    for (int n = 0; n < table.nameCounts[a]; ++n)
      require(table.names[a][n][0] == '\xFF' || terminated(table.names[a][n]), "names are terminated");
    if (table.kinds[a] == TvStandard) require(table.values[a] == 0 || table.values[a] == 1, "NTSC or PAL");
    // Every pair of commands is compared, so no kind appears twice on one line.
    for (int b = a + 1; b < table.count; ++b) require(table.kinds[a] != table.kinds[b], "no kind twice");
  }
  // When a device was put in front, it must have been parsed as the first command.
  if (hasDefault && applied != line) require(table.kinds[0] == Device, "the default device is the first command");
}

}  // namespace tvk::inputfuzz
