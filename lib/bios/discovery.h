// Discovery of the maker's boards on the PCI bus: the location table, the
// board table with its selectable list, the topology of bridges above the
// boards and the companion chip of a dual-chip board.
//
// Until the BIOS layer exists these find no board: every function returns
// its "nothing found" result.
#pragma once

#include <array>
#include <cstdint>

#include "hwaccess.h"

namespace tvk::bios {

using hw::PciLocation;

inline constexpr std::uint32_t kMaxBoards = 10;

// One kept board (filled by gathering).
struct BoardRecord;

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

// Fills `table` with the candidate boards in scan order; true when at least
// one was found. The count is stored in both cases.
bool scanBoards(PciLocation table[kMaxBoards], std::uint32_t* count);
// Builds the board table from the scanned locations; returns the low 8 bits
// of the last board initialisation result, or 1 when there was no candidate.
std::uint8_t gatherBoards(const PciLocation table[kMaxBoards], std::uint32_t count, const char* commandLine);
// Index of the initial board (0 with an empty board table).
std::uint32_t selectInitialBoard();
bool scanTopology(BoardTopology* topology);
int findCompanion(BoardTopology topology, PciLocation board, CompanionInfo* companion);
// Closes the record's BIOS context and frees the record.
void freeBoardRecord(BoardRecord* record);
// Location of a kept board.
PciLocation boardLocation(const BoardRecord* record);

}  // namespace tvk::bios
