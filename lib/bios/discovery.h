// Discovery of the maker's boards on the PCI bus: the location table, the
// board table with its selectable list, the topology of bridges above the
// boards, the companion chip of a dual-chip board, and the boards' display
// names and serial numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bios_context.h"
#include "eeprom.h"
#include "hwaccess.h"

namespace tvk::bios {

using hw::PciLocation;

inline constexpr std::uint32_t kMaxBoards = 10;

// One kept board of the utility, allocated zero-filled by gathering.
struct BoardRecord {
  std::uint8_t hasTvOutput;
  std::uint8_t pins[1024];
  std::uint8_t fileImage[131072];
  std::uint32_t fileLength;
  char name[128];
  char serialNumber[16];  // not terminated when it has 16 characters
  char fileProductId[8];
  char fileVersionLabel[8];
  std::uint32_t fileVersion;
  BiosContext* bios;
  BiosIdentity identity;
  ee::SerialEepromInfo flashInfo;
  PciLocation location;
  std::uint16_t deviceId;
  std::uint8_t selectable;
};

// The boards kept by gathering, in scan order, and those the user may choose.
struct BoardTable {
  std::array<BoardRecord*, kMaxBoards> boards{};
  std::uint32_t count = 0;
  std::array<std::uint32_t, kMaxBoards> selectable{};
  std::uint32_t selectableCount = 0;
};

// The process's board table.
BoardTable& boardTable();

struct BoardTopology {
  std::array<PciLocation, kMaxBoards> locations{};
  std::array<PciLocation, kMaxBoards> upstreamBridges{};
  std::uint32_t count = 0;
};

struct CompanionInfo {
  PciLocation location = 0;  // 0: no companion
  std::uint32_t reserved0 = 0;
  std::uint32_t index = 0;  // position in the BoardTopology
  std::uint32_t reserved1 = 0;
};

// True when the function at `location` is a supported chip (the vendor ID is
// tested by the scan).
bool classifyBoard(PciLocation location);
// Fills `table` with the candidate boards in scan order; true when at least
// one was found. The count is stored in both cases.
bool scanBoards(PciLocation table[kMaxBoards], std::uint32_t* count);
// Builds the board table from the scanned locations; returns the low 8 bits
// of the last board initialisation result, or 1 when there was no candidate.
// A board that fails to initialise is reported in a message box and left out.
std::uint8_t gatherBoards(const PciLocation table[kMaxBoards], std::uint32_t count, const char* commandLine);
// Fills one zeroed record whose location is set; returns a status code.
int initBoardRecord(PciLocation location, BoardRecord* record);
// The message box for a board that failed to initialise.
void reportBoardError(const BoardRecord* record, int status);
// Sets the record's hasTvOutput.
void testTvOutput(BoardRecord* record);
// Index of the initial board (0 with an empty board table).
std::uint32_t selectInitialBoard();
// Location of the last PCI-to-PCI bridge on a bus below `bus` whose
// secondary bus is `bus` (and whose subordinate bus is `wantedSubordinate`
// unless that is 0); 0 when there is none.
PciLocation findBridge(std::uint32_t bus, std::uint32_t wantedSubordinate);
// The bridge two levels above the board, or 0.
PciLocation findUpstreamBridge(PciLocation location);
bool scanTopology(BoardTopology* topology);
int findCompanion(BoardTopology topology, PciLocation board, CompanionInfo* companion);

// Display names from the device name file "init.dat" of the current folder.
inline constexpr const char* kDefaultBoardName = "Tarvik Graphics Card";
inline constexpr const char* kInitDatWarning =
    "WARNING! The 'init.dat' file containing device names couldn't be\n"
    "opened. As a result the name of your Tarvik product couldn't be\n"
    "determined but this program will otherwise continue normally.\n\n";
struct NameLookup {
  enum Variant { Wizard, Console } variant;
  // Wizard: the name used when none is found (the program's string).
  const char* defaultName = kDefaultBoardName;
  // Console: where the missing-file warning goes (once per process).
  void (*warn)(void* user, const char* text) = nullptr;
  void* warnUser = nullptr;
};
// Fills `buffer` (size bytes, always terminated) with the board's name, or
// the default name; returns whether init.dat named the board (the wizard
// variant returns true in both cases).
bool lookupBoardName(PciLocation location, char* buffer, std::size_t size, const NameLookup& how);
// The name init.dat's text gives the board of `key`: the rest of the first
// line whose first word is the key, from one character after the key's
// length on (lines of at most 128 characters; a longer one goes on as the
// next line). nullopt when no line names the key.
std::optional<std::string> initDatName(std::string_view text, std::string_view key);
// Set once the wizard variant found no init.dat.
bool initDatMissing();
// The key of a board in init.dat: "%04X.%08X" of the device ID and the
// subsystem dword.
void boardNameKey(PciLocation location, char (&key)[16]);

// Copies the 16 bytes of the serial number from a PINS copy; false when the
// board's family has no serial number field.
bool readSerialNumber(PciLocation location, std::span<const std::uint8_t> pins, std::uint8_t (&serial)[16]);
// Whether the board's TV output standard can be changed.
bool tvOutputChangeable(PciLocation location, std::span<const std::uint8_t> pins);
// Closes the record's BIOS context and frees the record.
void freeBoardRecord(BoardRecord* record);
// Location of a kept board.
PciLocation boardLocation(const BoardRecord* record);

}  // namespace tvk::bios
