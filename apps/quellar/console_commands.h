// The console's command steps. Each works on one board's ConsoleContext,
// writes its own texts and returns 1 or a status code; the run of a command
// line calls them in the order of its command table.
#pragma once

#include <cstdint>
#include <span>

#include "bios_update.h"
#include "console.h"
#include "discovery.h"

namespace tvk::quellar {

// Information.
// The board information report (-q); also fills the model name and serial
// number. Always 1.
int showBoardInfo(ConsoleContext& context);
// The report and the product information as parameter text (-ds).
int showPins(ConsoleContext& context);
// The report and every supported board with its model and serial number
// (-scan).
int listBoards(ConsoleContext& context);
// The report of a BIOS file; true when its version label was found.
bool showFileInfo(const ConsoleContext& context, std::span<const std::uint8_t> image);

// Backups and dumps; the board is not changed. A file that cannot be
// written completely is deleted.
int backupBios(ConsoleContext& context, const char* fileName);    // -o
int dumpPinsFile(ConsoleContext& context, const char* fileName);  // -d
int dumpMcs(ConsoleContext& context, const char* fileName);       // -dmcs
int dumpTail(ConsoleContext& context, const char* fileName);      // -mcd
int refuseLoadMcs(ConsoleContext& context);                        // -mcs

// What the steps that change a board ask the programming phase to write.
struct ProgramRequests {
  bool main = false;
  bool companion = false;
};

// Steps that change a board's BIOS context; the programming phase writes.
int loadBiosFile(ConsoleContext& context, const char* fileName, bool takeFilePins, bool skipChecks);
int installBios(ConsoleContextPtr& main, ConsoleContextPtr& companion, const char* fileName,
                const bios::BoardTopology& topology, ProgramRequests& requests);
int setParameters(ConsoleContextPtr& main, ConsoleContextPtr& companion, int slot,
                  const bios::BoardTopology& topology, ProgramRequests& requests);
int applyParameterFile(ConsoleContextPtr& context, const char* fileName, const bios::BoardTopology& topology);
bool parameterFileMatches(ConsoleContext& context, const char* text, std::uint32_t length);
bool findBoardForParameterFile(ConsoleContextPtr& context, const char* text, std::uint32_t length,
                               const bios::BoardTopology& topology);
int applyCompanionParameterFile(const ConsoleContext& main, ConsoleContextPtr& companion, const char* fileName,
                                const bios::BoardTopology& topology, ProgramRequests& requests);
int setTvStandard(ConsoleContext& context, int standard);

// The console's side of the shared update operations: their events as the
// console's messages, and progress dots while a board is programmed.
class ConsoleUpdateReporter final : public bios::UpdateReporter {
 public:
  explicit ConsoleUpdateReporter(const ConsoleContext& context) : context_(context) {}
  void report(bios::UpdateEvent event, const std::string& detail) override;
  void progress(std::uint32_t done, std::uint32_t total) override;

 private:
  const ConsoleContext& context_;
  std::uint32_t step_ = 0;  // bytes per dot, set by the first large enough report
};

// Writes the board's serial EEPROM; `last` adds the success message and the
// restart advice. A failure is reported on the error output, with a second
// line when the part was left without its block protection.
int programBoard(ConsoleContext& context, bool last);
inline constexpr const char* kLeftUnprotected =
    "WARNING! The serial EEPROM was left unprotected. Don't restart or\n"
    "         turn off your computer; run the update again.";

}  // namespace tvk::quellar
