#include "discovery.h"

namespace tvk::bios {

struct BoardRecord {
  PciLocation location = 0;
};

BoardTable& boardTable() {
  static BoardTable table;
  return table;
}

bool scanBoards(PciLocation table[kMaxBoards], std::uint32_t* count) {
  (void)table;
  *count = 0;
  return false;
}

std::uint8_t gatherBoards(const PciLocation[kMaxBoards], std::uint32_t count, const char*) {
  BoardTable& boards = boardTable();
  boards = BoardTable{};
  return count == 0 ? 1 : 0;
}

std::uint32_t selectInitialBoard() { return 0; }

bool scanTopology(BoardTopology* topology) {
  *topology = BoardTopology{};
  return false;
}

int findCompanion(BoardTopology, PciLocation, CompanionInfo* companion) {
  *companion = CompanionInfo{};
  return 0;
}

void freeBoardRecord(BoardRecord* record) { delete record; }

PciLocation boardLocation(const BoardRecord* record) { return record != nullptr ? record->location : 0; }

}  // namespace tvk::bios
