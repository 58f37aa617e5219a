// Commands that change a board: a BIOS file with the board's own product
// information (-i, also for the second chip of a dual-chip board) or with the
// file's (-k), parameter text files (-s) and the TV output standard (-tvout).
// They only change BIOS contexts and ask for programming; the programming
// phase writes the serial EEPROMs afterwards with programBoard.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bios_update.h"
#include "console_commands.h"
#include "console_files.h"

namespace tvk::quellar {

namespace {

constexpr std::uint32_t kPinsBufferSize = 1024;

constexpr const char* kInvalidBiosFile = "ERROR! An invalid Tarvik BIOS file has been encountered.";
constexpr const char* kInvalidParameterFile =
    "ERROR! An invalid product information structure file has been encountered.";

void reportNotOpened(const ConsoleContext& context, const char* name) {
  writeErrFormat(context, "%s %s\n\n", kFileNotOpened, name);
  if (isFolder(name)) {
    platform::FileProblem folder;
    folder.kind = platform::FileProblem::Folder;
    writeErrFormat(context, "%s\n\n", fileProblemText(name, folder).c_str());
  }
}

void reportError(const ConsoleContext& context, const char* text) { writeErrFormat(context, "%s\n\n", text); }

// Brings the copy of PINS bytes 148 to 163 in the tail block up to date; a
// failure matters only when the PINS has such a copy.
void refreshTailMirror(const ConsoleContext& context) {
  if (bios::biosMirrorPinsToTail(context.bios.get()) == 0 && bios::biosHasTailMirror(context.bios.get()) == 1)
    reportError(context, "ERROR! During data fields update.");
}

// Opens `context` on another board with the outputs of `like` (user values 0).
int openLike(ConsoleContextPtr& context, const ConsoleContext& like, PciLocation location) {
  if (context == nullptr) context = std::make_unique<ConsoleContext>();
  return consoleOpen(context.get(), location, like.out, like.outUser, like.err, like.errUser);
}

bool companionOf(const bios::BoardTopology& topology, PciLocation board, bios::CompanionInfo& companion) {
  return bios::findCompanion(topology, board, &companion) == 1;
}

// The three values a parameter file must share with the board it is
// applied to: the subsystem ID, the upper byte of the PINS version word and
// PINS word 64.
struct BoardSignature {
  std::uint32_t subsystemId = 0;
  std::uint32_t pinsVersionHigh = 0;
  std::uint32_t pinsWord64 = 0;
  bool operator==(const BoardSignature&) const = default;
};

constexpr std::uint32_t kPinsWord64 = 64;

BoardSignature signatureOf(bios::BiosContext* context) {
  BoardSignature s;
  if (context == nullptr) return s;
  s.subsystemId = bios::biosGetSubsystemWord(context) >> 16;
  // The accessors do no range checks: a PINS copy too short to hold the
  // words gives 0 for them.
  if (context->pins != nullptr && context->pinsLength >= kPinsWord64 + 2) {
    s.pinsVersionHigh = bios::biosPinsRead16(context, 4) >> 8;
    s.pinsWord64 = bios::biosPinsRead16(context, kPinsWord64);
  }
  return s;
}

}  // namespace

void ConsoleUpdateReporter::report(bios::UpdateEvent event, const std::string& detail) {
  switch (event) {
    case bios::UpdateEvent::FileNotOpened: reportNotOpened(context_, detail.c_str()); break;
    case bios::UpdateEvent::FileInvalid: reportError(context_, kInvalidBiosFile); break;
    case bios::UpdateEvent::FileForOtherChip:
      reportError(context_, "ERROR! The selected BIOS file doesn't match your Tarvik graphics hardware.");
      break;
    case bios::UpdateEvent::TailNotTaken: reportError(context_, "ERROR! During data structure update."); break;
    case bios::UpdateEvent::TailMirrorNotTaken: reportError(context_, "ERROR! During data fields update."); break;
  }
}

void ConsoleUpdateReporter::progress(std::uint32_t done, std::uint32_t total) {
  // One step for the run: the first report that is at least a 50th of the
  // total sets it; every multiple of it gets a dot.
  if (done == 0) return;
  if (step_ == 0) {
    if (total / done <= 50) {
      step_ = done;
      writeOutText(context_, ".");
    }
  } else if (done % step_ == 0) {
    writeOutText(context_, ".");
  }
  if (done == total) {
    writeOutText(context_, "\n\n");
    step_ = 0;
  }
}

int loadBiosFile(ConsoleContext& context, const char* fileName, bool takeFilePins, bool skipChecks) {
  ConsoleUpdateReporter reporter(context);
  bios::BiosFile file;
  if (!bios::readBiosFile(fileName, context.flashInfo.partSize, file, reporter)) return CONSOLE_ERR_FILE;
  const bool skip = skipChecks || hasCommand(context.commands, Fake);
  if (skip) bios::clearRomSignature(file);
  if (!bios::acceptBiosFile(context.location, file, skip, reporter)) return 0;
  showFileInfo(context, file.bytes);

  const int result = bios::takeBiosFile(context.bios.get(), file, takeFilePins, reporter);
  if (result != 1 && reportBiosError(context, result) == 0) reportError(context, kInvalidBiosFile);
  return result;
}

int installBios(ConsoleContextPtr& main, ConsoleContextPtr& companion, const char* fileName,
                const bios::BoardTopology& topology, ProgramRequests& requests) {
  const bool dualChip = (bios::biosGetStrap(main->bios.get(), 0) & 1) != 0;
  int r = loadBiosFile(*main, fileName, false, false);
  requests.main = true;
  bios::CompanionInfo info;
  if (!dualChip || r != 1 || !companionOf(topology, main->location, info)) return r;

  // The second chip receives the same BIOS without the option ROM
  // signature, keeping its own product information.
  const bool opened = openLike(companion, *main, info.location) == 1;
  r = opened ? loadBiosFile(*companion, fileName, false, true) : 0;
  requests.companion = r == 1;
  if (r != 1) companion.reset();
  return r;
}

int setParameters(ConsoleContextPtr& main, ConsoleContextPtr& companion, int slot,
                  const bios::BoardTopology& topology, ProgramRequests& requests) {
  // Copies: the first file may switch the run to another context.
  const std::string first = main->commands.names[slot][0];
  const bool hasSecond = main->commands.nameCounts[slot] == 2;
  const std::string second = hasSecond ? main->commands.names[slot][1] : "";

  int r = applyParameterFile(main, first.c_str(), topology);
  requests.main = true;
  if (r != 1) return r;
  if (hasSecond) r = applyCompanionParameterFile(*main, companion, second.c_str(), topology, requests);
  return r;
}

int applyParameterFile(ConsoleContextPtr& context, const char* fileName, const bios::BoardTopology& topology) {
  File file = openForReading(fileName, FileMode::Text);
  if (file == nullptr) {
    reportNotOpened(*context, fileName);
    return CONSOLE_ERR_FILE;
  }
  const std::vector<char> text = readWholeFile(file.get());
  file.reset();
  const auto length = static_cast<std::uint32_t>(text.size());

  if (!parameterFileMatches(*context, text.data(), length) &&
      !findBoardForParameterFile(context, text.data(), length, topology)) {
    reportError(*context, kInvalidParameterFile);
    return 0;
  }
  const ConsoleContext& used = *context;
  const int result = bios::biosImportPinsText(used.bios.get(), text.data(), length);
  if (result != 1) {
    if (reportBiosError(used, result) == 0) reportError(used, kInvalidParameterFile);
    return result;
  }
  if (bios::biosImportStraps(used.bios.get(), text.data(), length) == 0)
    reportError(used, "ERROR! During straps update.");
  refreshTailMirror(used);
  return 1;
}

bool parameterFileMatches(ConsoleContext& context, const char* text, std::uint32_t length) {
  const BoardSignature board = signatureOf(context.bios.get());
  // A fresh read of the same board with the file's product information.
  bios::BiosContextHandle fresh = bios::biosNewContext();
  bool matches = false;
  if (bios::biosOpen(fresh.get(), context.location) == 1 &&
      bios::biosImportPinsText(fresh.get(), text, length) == 1)
    matches = signatureOf(fresh.get()) == board;
  fresh.reset();
  return matches || hasCommand(context.commands, Force);
}

bool findBoardForParameterFile(ConsoleContextPtr& context, const char* text, std::uint32_t length,
                               const bios::BoardTopology& topology) {
  ConsoleContextPtr candidate;
  for (std::uint32_t i = 0; i < topology.count && i < bios::kMaxBoards; ++i) {
    const PciLocation location = topology.locations[i];
    if (location == context->location) continue;
    // The candidate has an empty command table: the force modifier plays
    // no part in the search.
    if (openLike(candidate, *context, location) == 1 && parameterFileMatches(*candidate, text, length)) {
      candidate->commands = context->commands;
      context = std::move(candidate);
      return true;
    }
    consoleClose(candidate.get());
  }
  return false;
}

int applyCompanionParameterFile(const ConsoleContext& main, ConsoleContextPtr& companion, const char* fileName,
                                const bios::BoardTopology& topology, ProgramRequests& requests) {
  bios::CompanionInfo info;
  if (!companionOf(topology, main.location, info)) return 0;
  if (openLike(companion, main, info.location) != 1) {
    companion.reset();
    return 0;
  }
  const ConsoleContext* opened = companion.get();
  // The board search may put another board's context in its place; only
  // the companion itself is programmed as the companion.
  if (applyParameterFile(companion, fileName, topology) == 1 && companion.get() == opened) {
    requests.companion = true;
    return 1;
  }
  companion.reset();
  return 0;
}

int setTvStandard(ConsoleContext& context, int standard) {
  // The change starts from the context's product information as it stands;
  // a copy that cannot be read is all zero.
  std::array<std::uint8_t, kPinsBufferSize> pins{};
  std::uint32_t length = 0;
  static_cast<void>(bios::biosGetPins(context.bios.get(), pins.data(), kPinsBufferSize, &length));
  static_cast<void>(bios::setTvOutputStandard(context.bios.get(), pins, standard == 1));  // the console reports none
  return 1;
}

int programBoard(ConsoleContext& context, bool last) {
  showBoardInfo(context);
  writeOutFormat(context, "%s\n\n",
                 "WARNING! Don't restart or turn off your computer while\n"
                 "         the BIOS of your Tarvik graphics hardware is\n"
                 "         being updated.");
  ConsoleUpdateReporter reporter(context);
  const int result = bios::programWithProgress(context.bios.get(), reporter);
  if (result != 1) {
    constexpr const char* kNotUpdated = "ERROR! The BIOS of your Tarvik graphics hardware couldn't be updated.";
    // A part that did not take its protection back stays writable: the
    // user must know before turning the computer off.
    if (ee::eeLeftUnprotected(context.identity.eeprom) == 1)
      writeErrFormat(context, "%s\n%s\n\n", kNotUpdated, kLeftUnprotected);
    else
      writeErrFormat(context, "%s\n\n", kNotUpdated);
    return result;
  }
  if (last) {
    writeOutFormat(context, "%s\n\n", "SUCCESS! Programming of Tarvik BIOS is completed.");
    writeOutFormat(context, "%s\n\n",
                   "For changes to take effect, your computer must be restarted.\n"
                   "Before your computer is restarted, close all programs and\n"
                   "remove any disk from your disk drives.");
  }
  return 1;
}

}  // namespace tvk::quellar
