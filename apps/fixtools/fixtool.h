// The frame of the BIOS option fix tools, written once: program entry, the
// boards of a fix tool, its four-page wizard (home with the option switch,
// card selection, programming, restart). A tool describes itself with a
// ToolDefinition: its string table and dialogs, the numbers of its texts, the
// placeholders of its home page and its option.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "bios_context.h"
#include "hwaccess.h"
#include "ui.h"

namespace tvk::fixtool {

inline constexpr std::size_t kPinsCopySize = 1024;
inline constexpr std::size_t kSerialOffset = 12;

// One kept board of a fix tool, zero-filled before it is initialised.
struct FixBoardRecord {
  std::uint8_t pins[kPinsCopySize];  // the option switch edits this copy
  char serialNumber[16];             // not terminated when it has 16 characters
  char name[128];
  bios::BiosContextHandle bios;
  bios::BiosIdentity identity;
  hw::PciLocation location;
  std::uint8_t modelClass;  // set by an option whose gate tells models apart
};
using FixBoardRecordPtr = std::unique_ptr<FixBoardRecord>;

// A row of a version gate: a product (and the model classes it applies to,
// one bit per class) that needs BIOS 1.<minimumMinor> or later to enable the
// option; `text` is the string that names the minimum.
struct GateRow {
  const char* productId;
  std::uint8_t modelClasses;  // bit n: model class n; kAnyModel for all
  std::uint8_t minimumMinor;
  unsigned text;
};
inline constexpr std::uint8_t kAnyModel = 0xFF;

// A change of some bits of a byte: `clear` first, then `set`.
struct BitEdit {
  std::uint8_t clear = 0;
  std::uint8_t set = 0;
  constexpr std::uint8_t apply(std::uint8_t value) const {
    return static_cast<std::uint8_t>((value & ~clear) | set);
  }
};

// One BIOS option in a byte of the product information structure.
struct OptionDefinition {
  std::size_t byte = 0;
  // The option is enabled when (value AND stateMask) equals enabledValue.
  std::uint8_t stateMask = 0;
  std::uint8_t enabledValue = 0;
  BitEdit enable;
  BitEdit disable;
  // The confirmation's string; when enabling a value with any bit of
  // `longerWhenEnablingWith` set, `longerConfirmation` instead.
  unsigned confirmation = 0;
  std::uint8_t longerWhenEnablingWith = 0;
  unsigned longerConfirmation = 0;
  std::span<const GateRow> gate;  // empty: enabling is never refused
  // Extra set-up of a record once its product information is read.
  void (*initRecord)(FixBoardRecord& record) = nullptr;

  constexpr bool enabled(std::uint8_t value) const { return (value & stateMask) == enabledValue; }
  constexpr std::uint8_t switched(std::uint8_t value, bool enabling) const {
    return enabling ? enable.apply(value) : disable.apply(value);
  }
  constexpr unsigned confirmationFor(std::uint8_t value, bool enabling) const {
    return enabling && (value & longerWhenEnablingWith) != 0 ? longerConfirmation : confirmation;
  }
};

// String numbers of the texts every fix tool shows.
struct ToolTexts {
  unsigned title = 1;
  unsigned information = 200;  // "Graphics hardware information"
  unsigned serialLabel = 202;
  unsigned versionLabel = 203;
  unsigned heading = 0;  // section heading above the option line (0: none)
  unsigned optionLabel = 204;
  unsigned disabled = 206;
  unsigned enabled = 207;
  unsigned rule = 208;
  unsigned warning = 211;
  unsigned busy = 212;
  unsigned restart = 213;
  unsigned back = 215;
  unsigned restartLink = 216;
  unsigned retrieving = 217;
  unsigned select = 218;
  unsigned cardTitle = 219;
  unsigned selectAnother = 303;
  unsigned enableLink = 300;
  unsigned disableLink = 301;
  unsigned moreCards = 304;      // to the next set of cards
  unsigned firstCards = 305;     // from the last set back to the first
  unsigned defaultName = 400;
  unsigned gateStart = 402;
  unsigned gateEnd = 403;
  unsigned otherTool = 100;
  unsigned noDriver = 101;
  unsigned noBoard = 102;
  unsigned noInformation = 103;
  unsigned failure = 105;
  unsigned badPins = 106;
  unsigned noInitDat = 107;
  unsigned unprotected = 108;  // second paragraph when the part was left writable
};

// Placeholders of the home page that differ between the tools.
struct HomeLayout {
  int heading = 0;  // 0: none
  int optionLabel = 2017;
  int select = 2014;
  int link1 = 2021;
  int link2 = 2022;
};

struct ToolDefinition {
  const char* programName = "";  // in the line shown where no wizard can be
  const char* (*loadString)(unsigned id) = nullptr;
  const ui::Resources* resources = nullptr;
  ToolTexts texts;
  HomeLayout home;
  OptionDefinition option;
};

// The program: returns its exit code.
int fixToolMain(const ToolDefinition& tool);

// The string of a version gate's row when enabling the option on a board of
// `productId` with BIOS `version` (packed) and `modelClass` is refused.
std::optional<unsigned> gateRejection(const OptionDefinition& option, const char* productId, std::uint32_t version,
                                      std::uint8_t modelClass);
// A serial number as the pages show it: up to its terminator, all 16
// characters when it has none.
std::string serialText(const char (&serial)[16]);
// The version line "%d.%d - %d %s".
std::string versionLine(const bios::BiosIdentity& identity);

}  // namespace tvk::fixtool
