#include "entry.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console.h"
#include "frame.h"
#include "deploy.h"
#include "discovery.h"
#include "platform.h"
#include "ui.h"
#include "wizard.h"

namespace tvk::quellar {

const char* loadString(unsigned id);  // generated from the resource script

const char* text(unsigned id) {
  const char* s = loadString(id);
  return s != nullptr ? s : "";
}

namespace {

using platform::platform;

void showError(unsigned id) { platform().messageBox(text(1), text(id)); }

// A line on standard error after a message, where the host has more to say.
void showNote(const std::string& note) {
  if (note.empty()) return;
  const std::string line = note + "\n";
  platform().writeStderr(line.data(), line.size());
}

void writeAll(void (platform::Platform::*write)(const char*, std::size_t), const char* s) {
  (platform().*write)(s, std::strlen(s));
}

void endPrompt() {
  writeOut(nullptr, text(4));
  platform().flushConsoleInput();
  platform().waitKeyEvent();
}

// Gathering reports with the utility's texts; before a front end runs, a
// board that fails is shown in a message box in both modes.
class UtilityGatherClient final : public bios::GatherClient {
 public:
  UtilityGatherClient() : texts_{text(420), text(403), text(104), text(513)} {}
  const bios::BoardTexts& boardTexts() const override { return texts_; }
  void showBoardError(const std::string& message) override { platform().messageBox(text(1), message.c_str()); }

 private:
  bios::BoardTexts texts_;
};

bool holdsQuery(const CommandTable& commands) {
  for (std::int32_t kind : commands.kinds)
    if (kind == Query) return true;
  return false;
}

// A line that asks for help is invalid like any other word that is no
// option; the usage summary follows the message. It needs no board.
int showUsage(const char* commandLine) {
  ConsoleContext context;
  context.out = writeOut;
  context.err = writeErr;
  LineDiagnosis ignored;
  parseCommandLine(&context.commands, commandLine, &ignored);
  writeErrFormat(context, "%s\n\n", kInvalidCommandLine);
  writeOutText(context, usageText().c_str());
  writeOutText(context, "\n");
  if (!holdsQuery(context.commands)) endPrompt();
  return 0;
}

}  // namespace

void writeOut(void*, const char* s) { writeAll(&platform::Platform::writeStdout, s); }
void writeErr(void*, const char* s) { writeAll(&platform::Platform::writeStderr, s); }

int runConsole(const char* commandLine) {
  auto& os = platform();
  if (!os.allocConsole()) {
    showError(102);
    return 1;
  }
  os.setConsoleTitle(text(1));

  char version[128];
  std::snprintf(version, sizeof version, "%s %d.%d", text(3), kVersionMajor, kVersionMinor);
  const std::string banner = std::string(version) + "\n" + text(2) + "\n\n";
  writeOut(nullptr, banner.c_str());
  if (asksForHelp(commandLine)) {
    const int exitCode = showUsage(commandLine);
    os.freeConsole();
    return exitCode;
  }

  const bios::BoardTable& boards = bios::boardTable();
  const PciLocation selected =
      boards.count > 0 ? bios::boardLocation(boards.boards[bios::selectInitialBoard()].get()) : 0;

  ConsoleContextPtr context = std::make_unique<ConsoleContext>();
  if (consoleOpen(context.get(), selected, writeOut, nullptr, writeErr, nullptr) != 1) {
    endPrompt();
    os.freeConsole();
    return 1;
  }
  // The run may replace the context by one for another board.
  const int exitCode = runCommandLine(context, commandLine) == 1 ? 1 : 0;
  if (!holdsQuery(context->commands)) endPrompt();
  consoleClose(context.get());
  context.reset();
  os.freeConsole();
  return exitCode;
}

void restartComputer() {
  auto& os = platform();
  platform::OsVersion version;
  if (!os.versionInfo(&version)) return;
  hw::unbindAndCleanUp();
  if (version.platformId == platform::kPlatformWin32Nt) {
    os.setShutdownPrivilege(true);
    os.requestReboot();
    os.setShutdownPrivilege(false);
  } else {
    os.requestReboot();
  }
}

int quellarMain(const char* commandLine) {
  auto& os = platform();
  int exitCode = 0;
  bool driverBound = false;

  // The usage summary touches no hardware, so it is there also where the
  // hardware library is not, or while another flash tool runs.
  if (commandLine[0] != '\0' && asksForHelp(commandLine)) return runConsole(commandLine);

  bool alreadyExists = false;
  platform::Handle mutex = os.createMutex(kFlashToolsMutexName, &alreadyExists);
  if (alreadyExists) {
    showError(100);
    showNote(os.mutexHolderNote(kFlashToolsMutexName));
    exitCode = 1;
  } else if (hw::deployAndBind() == 0) {
    showError(101);
    showNote(os.objectFolderNote());
    exitCode = 0;
  } else {
    driverBound = true;
    bios::PciLocation locations[bios::kMaxBoards] = {};
    std::uint32_t candidates = 0;
    const bool found = bios::scanBoards(locations, &candidates);
    const bool wizardMode = commandLine[0] == '\0';
    if (wizardMode) prepareWizard();
    // In wizard mode gathering shows its boxes and its waiting window as
    // the wizard does.
    UtilityGatherClient consoleClient;
    wizard::WizardGatherClient wizardClient(consoleClient.boardTexts());
    bios::GatherClient& gatherClient = wizardMode ? static_cast<bios::GatherClient&>(wizardClient) : consoleClient;
    const std::uint8_t gathered = bios::gatherBoards(locations, candidates, gatherClient);

    bios::BoardTable& boards = bios::boardTable();
    const std::uint32_t selected = bios::selectInitialBoard();
    bios::CompanionInfo companion;
    if (boards.count > 0) {
      bios::BoardTopology topology;
      bios::scanTopology(&topology);
      bios::findCompanion(topology, bios::boardLocation(boards.boards[selected].get()), &companion);
    }

    if (wizardMode) {
      if (found) {
        if (boards.selectableCount >= 1) {
          runWizard(companion);
          boards = bios::BoardTable{};
        }
      } else {
        wizard::showBox(text(103), ui::MB_OK | ui::MB_ICONERROR);
      }
      exitCode = gathered;
      // A board left without its new BIOS does not end as a success.
      if (wizard::state().programmingResult != 1) exitCode = 0;
    } else {
      const bool hasDefault = boards.count > 0;
      const std::string line = applyDefaultDevice(
          commandLine, hasDefault ? bios::boardLocation(boards.boards[selected].get()) : 0, hasDefault);
      exitCode = runConsole(line.c_str());
    }
  }

  if (driverBound) hw::unbindAndCleanUp();
  if (mutex != nullptr) os.closeHandle(mutex);
  if (restartRequested()) wizard::carryOutRestart(restartComputer);
  // The end of a wizard run (a scripted run with steps left over fails).
  if (commandLine[0] == '\0') exitCode = ui::api().finish(exitCode);
  return exitCode;
}

}  // namespace tvk::quellar
