/*
 * Finds the maker's boards on the PCI bus, pairs the chips of dual-chip boards by a shared
 * upstream bridge, names each board from init.dat or a default, and fills the process-wide board
 * table with opened BIOS contexts. scanTopology runs scanBoards, then findUpstreamBridge for each
 * board found, and findCompanion matches boards by those bridges. gatherBoards empties the table
 * and calls initBoardRecord for each location. That call opens a BIOS context and reads the PINS,
 * serial number, TV output and selectability; a board that fails is reported through the client
 * and left out. Every configuration read goes through configDword.
 */
#include "discovery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chips.h"
#include "platform.h"
#include "tvk_config.h"

namespace tvk::bios {

namespace cfg = tvk::config;
using hw::hw;

namespace {

// A configuration read that fails leaves its value as it was: start from
// what an absent function reads.
std::uint32_t configDword(PciLocation location, std::uint32_t offset) {
  // With all ones, a failed read gives vendor 0xFFFF, which never matches the maker's vendor ID,
  // so the function counts as absent.
  std::uint32_t value = 0xFFFFFFFF;
  hw.csReadDword(location, offset, &value);
  return value;
}

std::uint16_t deviceIdOf(PciLocation location) { return static_cast<std::uint16_t>(configDword(location, 0) >> 16); }

// Copies text into a buffer of `size` bytes, cut and always terminated.
void copyText(char* buffer, std::size_t size, std::string_view text) {
  if (size == 0) return;
  // Example: size 8 and text "ABCDEFGHIJ" copies 7 characters and puts the terminator at index 7.
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Lines of init.dat: at most 128 characters, a longer line going on as the
// next one; a carriage return before the line feed belongs to the ending.
constexpr std::size_t kInitDatLineLength = 128;

// Example: 130 'a' characters, then a line feed, give one line of 128 'a' and a second line "aa".
std::vector<std::string> initDatLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      line.clear();
      continue;
    }
    line.push_back(c);
    if (line.size() == kInitDatLineLength + 1) {
      // The 129th character starts the next line, unless it is the carriage
      // return of a line of exactly 128 characters.
      const char next = line.back();
      line.pop_back();
      // The line feed after such a carriage return is consumed here, so a 128-character line does
      // not leave an empty line behind it.
      if (next == '\r' && (i == text.size() || text[i] == '\n')) {
        if (i < text.size()) ++i;
        lines.push_back(std::move(line));
        line.clear();
        continue;
      }
      lines.push_back(std::move(line));
      line.assign(1, next);
    }
  }
  // A last line with no line feed is kept, while text that ends in a line feed adds no empty line.
  if (!line.empty()) {
    if (line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string readAll(std::FILE* file) {
  std::string text;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// A function-local static, so every caller shares one table for the whole process.
BoardTable& boardTable() {
  static BoardTable table;
  return table;
}

BoardRecordPtr newBoardRecord() { return std::make_unique<BoardRecord>(); }

bool classifyBoard(PciLocation location) {
  if (chips::findChip(deviceIdOf(location)) == nullptr) return false;
  const std::uint32_t subsystem = configDword(location, 0x2C);
  // Rejects chips missing from the chip table, and boards whose subsystem vendor is the maker's
  // with 0x90 as the top subsystem byte.
  return !((subsystem & 0xFFFF) == cfg::TVK_PCI_VENDOR_ID && (subsystem >> 24) == 0x90);
}

bool scanBoards(PciLocation table[kMaxBoards], std::uint32_t* count) {
  std::uint32_t n = 0;
  for (std::uint32_t bus = 0; bus < 256; ++bus) {
    for (std::uint32_t device = 0; device < 32; ++device) {
      const PciLocation location = hw::pciLocation(bus, device);
      if ((configDword(location, 0) & 0xFFFF) != cfg::TVK_PCI_VENDOR_ID || !classifyBoard(location)) continue;
      // Once kMaxBoards are stored, further boards are skipped and not counted.
      if (n < kMaxBoards) table[n++] = location;
    }
  }
  *count = n;
  return n > 0;
}

PciLocation findBridge(std::uint32_t bus, std::uint32_t wantedSubordinate) {
  PciLocation found = 0;
  // Only buses below `bus` are searched. The break leaves just the device loop, so a match on a
  // later bus replaces an earlier one.
  for (std::uint32_t b = 0; b < bus && b < 256; ++b) {
    for (std::uint32_t device = 0; device < 32; ++device) {
      const PciLocation location = hw::pciLocation(b, device);
      const std::uint32_t classCode = configDword(location, 0x08);
      const std::uint32_t busNumbers = configDword(location, 0x18);
      const std::uint32_t header = configDword(location, 0x0C);
      // Header type 1 with class 0x060400 marks a PCI-to-PCI bridge; byte 1 of dword 0x18 is its
      // secondary bus and byte 2 its subordinate bus.
      const bool bridge = ((header >> 16) & 0xFF) == 1 && (classCode >> 8) == 0x060400;
      if (!bridge || ((busNumbers >> 8) & 0xFF) != bus) continue;
      if (wantedSubordinate != 0 && ((busNumbers >> 16) & 0xFF) != wantedSubordinate) continue;
      found = location;
      break;  // one bridge per bus number at most: go on with the next bus
    }
  }
  return found;
}

// Two steps: first a bridge whose secondary and subordinate buses both equal the board's bus, then
// the bridge whose secondary bus holds that first bridge. Boards that share the second bridge are
// companions. Returns 0 if either step finds nothing.
PciLocation findUpstreamBridge(PciLocation location) {
  const std::uint32_t bus = hw::pciBus(location);
  const PciLocation first = findBridge(bus, bus);
  if (first == 0) return 0;
  return findBridge(hw::pciBus(first), 0);
}

bool scanTopology(BoardTopology* topology) {
  *topology = BoardTopology{};
  const bool found = scanBoards(topology->locations.data(), &topology->count);
  for (std::uint32_t i = 0; i < topology->count; ++i)
    topology->upstreamBridges[i] = findUpstreamBridge(topology->locations[i]);
  return found;
}

int findCompanion(BoardTopology topology, PciLocation board, CompanionInfo* companion) {
  *companion = CompanionInfo{};
  const std::uint32_t count = topology.count < kMaxBoards ? topology.count : kMaxBoards;
  std::uint32_t index = 0;
  // A board that is not in the topology leaves index at 0, so the first board's bridge is used.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (topology.locations[i] == board) {
      index = i;
      break;
    }
  }
  const PciLocation upstream = topology.upstreamBridges[index];
  if (upstream == 0) return 0;
  // The first other board with the same upstream bridge is taken.
  for (std::uint32_t j = 0; j < count; ++j) {
    if (j == index || topology.upstreamBridges[j] != upstream) continue;
    companion->location = topology.locations[j];
    companion->index = j;
    return 1;
  }
  return 0;
}

void boardNameKey(PciLocation location, char (&key)[16]) {
  // Four hex digits of device ID, a dot and eight of subsystem dword make 13 characters plus the
  // terminator. Example: "0A12.12345678".
  std::snprintf(key, sizeof key, "%04X.%08X", static_cast<unsigned>(deviceIdOf(location)),
                static_cast<unsigned>(configDword(location, 0x2C)));
}

NameSource lookupBoardName(PciLocation location, char* buffer, std::size_t size, std::string_view defaultName) {
  std::FILE* file = std::fopen("init.dat", "rb");
  if (file == nullptr) {
    copyText(buffer, size, defaultName);
    return NameSource::NoInitDat;
  }
  char key[16];
  boardNameKey(location, key);
  const std::string text = readAll(file);
  std::fclose(file);
  const std::optional<std::string> name = initDatName(text, key);
  copyText(buffer, size, name ? std::string_view(*name) : defaultName);
  // Default means init.dat opened but no line named this board.
  return name ? NameSource::InitDat : NameSource::Default;
}

std::optional<std::string> initDatName(std::string_view text, std::string_view key) {
  for (const std::string& line : initDatLines(text)) {
    // Lines starting with ';' are comments; leading blanks are skipped before the key is read.
    if (line.empty() || line[0] == ';') continue;
    std::size_t begin = 0;
    while (begin < line.size() && isBlank(line[begin])) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !isBlank(line[end])) ++end;
    const std::string_view word = std::string_view(line).substr(begin, end - begin);
    if (word != key) continue;
    // The name starts one separator character after the key's length,
    // counted from the start of the line. A line that holds only the key
    // names nothing and is passed over.
    const std::size_t nameAt = word.size() + 1;
    if (nameAt >= line.size()) continue;
    return line.substr(nameAt);
  }
  return std::nullopt;
}

bool readSerialNumber(PciLocation location, std::span<const std::uint8_t> pins, std::uint8_t (&serial)[16]) {
  // The serial sits at the Corvalin group offset when the build rule fixes it there; otherwise the
  // board's chip entry gives the offset.
  std::size_t at = chips::kCorvalinGroupFields.serialOffset;
  if (!chips::kBuildRules.serialAlwaysAt12) {
    const chips::Chip* chip = chips::findChip(deviceIdOf(location));
    if (chip == nullptr) return false;
    at = chip->fields().serialOffset;
  }
  // All 16 serial bytes must lie inside the PINS.
  if (pins.size() < at + sizeof serial) return false;
  std::memcpy(serial, pins.data() + at, sizeof serial);
  return true;
}

bool tvOutputChangeable(PciLocation location, std::span<const std::uint8_t> pins) {
  // Byte 417 must exist and bit 7 of byte 148 must be set. The two subsystem IDs with the maker's
  // vendor are then refused, and byte 417 must be one of the listed values.
  if (pins.size() <= 417 || (pins[148] & 0x80) == 0) return false;
  const std::uint32_t subsystem = configDword(location, 0x2C);
  const std::uint32_t vendor = cfg::TVK_PCI_VENDOR_ID;
  if (subsystem == (0x2C41u << 16 | vendor) || subsystem == (0x2C21u << 16 | vendor)) return false;
  switch (pins[417]) {
    case 2: case 3: case 4: case 5: case 8: case 9: case 12: case 17: case 18: return true;
    default: return false;
  }
}

int initBoardRecord(PciLocation location, BoardRecord* record, std::string_view defaultName, bool* initDatMissing) {
  record->location = location;
  // The status is ignored: a failed read leaves deviceId as it was.
  static_cast<void>(hw::hw.csReadWord(location, 2, &record->deviceId));  // an absent board fails to open below
  if (lookupBoardName(location, record->name, sizeof record->name, defaultName) == NameSource::NoInitDat &&
      initDatMissing != nullptr)
    *initDatMissing = true;

  record->bios = biosNewContext();
  if (record->bios == nullptr) return 0;
  const int opened = biosOpen(record->bios.get(), location);
  // A failed open returns its code, so the record gets no PINS, serial number or name check.
  if (opened != 1) return opened;
  static_cast<void>(biosGetIdentity(record->bios.get(), &record->identity));  // cannot fail on an open context
  static_cast<void>(ee::eeGetInfo(record->identity.eeprom, &record->flashInfo));

  std::uint32_t length = 0;
  // The PINS status becomes the record's result, so BIOS_ERR_BAD_PINS makes gatherBoards drop the
  // board and report it.
  const int result = biosGetPins(record->bios.get(), record->pins, sizeof record->pins, &length);
  if (result == 1) {
    std::uint8_t serial[16];
    if (readSerialNumber(location, record->pins, serial)) std::memcpy(record->serialNumber, serial, sizeof serial);
    testTvOutput(record);
  }
  // A chip whose strap marks a second chip, with bit 0 of strap 0 clear, is kept in the table but
  // not offered for selection.
  record->selectable = 1;
  const chips::Chip* chip = chips::findChip(record->deviceId);
  if (chip != nullptr && chip->strapMarksSecond && (biosGetStrap(record->bios.get(), 0) & 1) == 0)
    record->selectable = 0;
  return result;
}

std::string boardErrorText(const BoardRecord& record, int status, const BoardTexts& texts) {
  return boardErrorText(std::string_view(record.name, strnlen(record.name, sizeof record.name)),
                        std::string_view(record.serialNumber, strnlen(record.serialNumber, sizeof record.serialNumber)),
                        status, texts);
}

std::string boardErrorText(std::string_view name, std::string_view serialNumber, int status, const BoardTexts& texts) {
  std::string text(name);
  if (!serialNumber.empty()) {
    text += ", ";
    text += texts.serialNumber;
    text += ' ';
    text += serialNumber;
  }
  text += "\n\n";
  // Only bad PINS get their own text; any other code follows the generic text, e.g. " (#20005)".
  if (status == BIOS_ERR_BAD_PINS) {
    text += texts.badPins;
  } else {
    text += texts.noInformation;
    text += " (#" + std::to_string(status) + ")";
  }
  return text;
}

void testTvOutput(BoardRecord* record) {
  record->hasTvOutput = tvOutputChangeable(record->location, record->pins) ? 1 : 0;
}

std::uint8_t gatherBoards(const PciLocation table[kMaxBoards], std::uint32_t count, GatherClient& client) {
  BoardTable& boards = boardTable();
  // Assigning an empty table destroys the earlier records, and their context handles close and
  // free the BIOS contexts.
  boards = BoardTable{};
  if (count == 0) return 1;
  // The wait window is shown only when more than one board is to be opened.
  const bool waitWindow = count > 1;
  if (waitWindow) client.openWaitWindow();
  const BoardTexts& texts = client.boardTexts();
  int last = 1;
  for (std::uint32_t i = 0; i < count && i < kMaxBoards && boards.count < kMaxBoards; ++i) {
    BoardRecordPtr record = newBoardRecord();
    last = initBoardRecord(table[i], record.get(), texts.defaultName, &boards.initDatMissing);
    if (last == 1) {
      // selectable holds indices into boards, in board order.
      if (record->selectable) boards.selectable[boards.selectableCount++] = boards.count;
      boards.boards[boards.count++] = std::move(record);
    } else {
      client.showBoardError(boardErrorText(*record, last, texts));
    }
  }
  if (waitWindow) client.closeWaitWindow();
  // Only the last board's status is returned, cut to its low byte: 20004 (0x4E24) becomes 36.
  return static_cast<std::uint8_t>(last & 0xFF);
}

// The first selectable board is chosen; if none is selectable, the last board; 0 on an empty
// table.
std::uint32_t selectInitialBoard() {
  const BoardTable& boards = boardTable();
  if (boards.count == 0) return 0;
  for (std::uint32_t i = 0; i < boards.count; ++i)
    if (boards.boards[i]->selectable) return i;
  return boards.count - 1;
}

// A null record gives location 0.
PciLocation boardLocation(const BoardRecord* record) { return record != nullptr ? record->location : 0; }

}  // namespace tvk::bios
