// Discovery of the maker's boards on the PCI bus: the location table, the
// board table with its selectable list, the topology of bridges above the
// boards, the companion chip of a dual-chip board, and the boards' display
// names and serial numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  BiosContextHandle bios;
  BiosIdentity identity;
  ee::SerialEepromInfo flashInfo;
  PciLocation location;
  std::uint16_t deviceId;
  std::uint8_t selectable;
};

using BoardRecordPtr = std::unique_ptr<BoardRecord>;
// A zero-filled record.
BoardRecordPtr newBoardRecord();

// The boards kept by gathering, in scan order, and those the user may choose.
// Assigning an empty table frees every record and its BIOS context.
struct BoardTable {
  std::array<BoardRecordPtr, kMaxBoards> boards{};
  std::uint32_t count = 0;
  std::array<std::uint32_t, kMaxBoards> selectable{};
  std::uint32_t selectableCount = 0;
  bool initDatMissing = false;  // a board's name lookup found no init.dat
};

// The process's board table: filled by gathering, emptied by program exit
// (and by tests between cases).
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
// The texts of a program that gathering shows, from the program's own string
// table.
struct BoardTexts {
  std::string defaultName;    // name of a board that init.dat does not name
  std::string serialNumber;   // label put before the serial number
  std::string noInformation;  // a board that failed, followed by " (#code)"
  std::string badPins;        // a board whose product information is unrecognizable
};

// What a program supplies to gathering.
class GatherClient {
 public:
  virtual ~GatherClient() = default;
  virtual const BoardTexts& boardTexts() const = 0;
  // Shows the program's error box for a board that failed to initialise.
  virtual void showBoardError(const std::string& text) = 0;
  // Called when more than one candidate is gathered, and after gathering
  // when it was: a window that asks the user to wait (wizard mode).
  virtual void openWaitWindow() {}
  virtual void closeWaitWindow() {}
};

// Builds the board table from the scanned locations; returns the low 8 bits
// of the last board initialisation result, or 1 when there was no candidate.
// A board that fails to initialise is reported through the client and left
// out.
std::uint8_t gatherBoards(const PciLocation table[kMaxBoards], std::uint32_t count, GatherClient& client);
// Fills one zeroed record whose location is set; returns a status code.
// `initDatMissing` (may be null) is set when the name lookup found no
// init.dat.
int initBoardRecord(PciLocation location, BoardRecord* record, std::string_view defaultName,
                    bool* initDatMissing = nullptr);
// The text of the error box for a board that failed to initialise.
std::string boardErrorText(const BoardRecord& record, int status, const BoardTexts& texts);
// The same text from a board's name and serial number (empty: none), for a
// program with records of its own.
std::string boardErrorText(std::string_view name, std::string_view serialNumber, int status, const BoardTexts& texts);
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
enum class NameSource { InitDat, Default, NoInitDat };
// Fills `buffer` (size bytes, always terminated) with the board's name from
// init.dat, or with `defaultName`; says where the name came from.
NameSource lookupBoardName(PciLocation location, char* buffer, std::size_t size, std::string_view defaultName);
// The name init.dat's text gives the board of `key`: the rest of the first
// line whose first word is the key, from one character after the key's
// length on (lines of at most 128 characters; a longer one goes on as the
// next line). nullopt when no line names the key.
std::optional<std::string> initDatName(std::string_view text, std::string_view key);
// The key of a board in init.dat: "%04X.%08X" of the device ID and the
// subsystem dword.
void boardNameKey(PciLocation location, char (&key)[16]);

// Copies the 16 bytes of the serial number from a PINS copy; false when the
// board's family has no serial number field.
bool readSerialNumber(PciLocation location, std::span<const std::uint8_t> pins, std::uint8_t (&serial)[16]);
// Whether the board's TV output standard can be changed.
bool tvOutputChangeable(PciLocation location, std::span<const std::uint8_t> pins);
// Location of a kept board.
PciLocation boardLocation(const BoardRecord* record);

}  // namespace tvk::bios
