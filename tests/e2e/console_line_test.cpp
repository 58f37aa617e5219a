// The console's command line as a user meets it, on simulated machines: the
// usage summary, what was wrong with an invalid line, file names that keep
// their case and absolute paths, and the named objects a run leaves behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "console_fixture.h"
#include "platform.h"

namespace tvk::e2e {
namespace {

namespace fs = std::filesystem;

// Gives only the entry names, not full paths, so a test can compare them with an empty list. The
// folder must exist, since std::filesystem::directory_iterator throws otherwise.
std::vector<std::string> objectFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

class ConsoleCommandLineTest : public ConsoleTest {};

TEST_P(ConsoleCommandLineTest, HelpFollowsTheInvalidLineMessageAndEndsWithExitCodeZero) {
  install({corvalinBoard(1)});
  // Every spelling of help, and -H after an option that would write a.bin, prints the invalid-line
  // message on the error stream and the usage on the output stream. Nothing else runs.
  for (const char* line : {"-h", "--help", "-?", "/?", "-o a.bin -H"}) {
    const RunResult r = run(line);
    EXPECT_EQ(r.exitCode, 0) << line;
    EXPECT_EQ(r.err, kInvalidLine) << line;
    EXPECT_EQ(r.out.rfind(std::string(kBanner) + "Usage: quellar [option [argument]]...\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  -k FILE "), std::string::npos) << line;
    EXPECT_NE(r.out.find("file names keep their case"), std::string::npos) << line;
    EXPECT_TRUE(r.out.ends_with(".\n\n" + std::string(kPrompt))) << r.out;
    EXPECT_FALSE(exists("a.bin")) << "nothing runs";
  }
  // Once -q is accepted, help is still shown, but the run ends without the prompt.
  EXPECT_FALSE(run("-q -h").out.ends_with(kPrompt)) << "-q still ends without the prompt";
}

TEST_P(ConsoleCommandLineTest, InvalidLinesGetTheReasonAfterTheMessage) {
  install({corvalinBoard(1)});
  const std::string help = " Type \"quellar -h\" for help.\n\n";
  struct Case {
    std::string line;
    std::string reason;
  };
  // "-q a b c d e f" is 7 words, and the default device option that the program puts in front adds
  // 2, giving 9, which is over 8. 64 b's are one character over the 63 allowed.
  const Case cases[] = {
      {"-zap", "\"-zap\" is not an option."},
      {"-tvout secam", "\"secam\" is not an option."},
      {"-dev 100 -q -q", "-q is given more than once."},
      {"-dev zz -q", "-dev needs the board's PCI location in hexadecimal, as -scan shows it."},
      {"-o " + std::string(64, 'b'), "\"" + std::string(64, 'b') + "\" is longer than 63 characters."},
      {"-q -ds -scan -fake", "More than 4 commands: \"-fake\" is one too many."},
      {"-q a b c d e f",
       "The line holds more than 8 words (a device option that the program puts in front counts as 2)."},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.line);
    EXPECT_EQ(r.exitCode, 0) << c.line;
    EXPECT_EQ(r.err, std::string(kInvalidLine) + c.reason + help) << c.line;
  }
}

TEST_P(ConsoleCommandLineTest, FileNamesKeepTheirCaseAndAbsolutePathsAreArguments) {
  Board b = corvalinBoard(1);
  install({b});
  ImageOptions newer = b.image;
  newer.versionMinor = 3;
  writeBiosFile("New.bin", newer);
  // A lowercase twin with other content makes the update fail if the name's case were lost.
  writeText("new.bin", "another file, which must not be used");

  // Upper-case options are accepted, and the file names keep their case. The backup must equal the
  // board's image, and no lowercase copies may appear.
  RunResult r = run("-O Backup.BIN -D " + path("Params.TXT"));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(readBytes("Backup.BIN"), original(0));
  EXPECT_TRUE(exists("Params.TXT"));
  EXPECT_FALSE(exists("backup.bin"));
  EXPECT_FALSE(exists("params.txt"));

  r = run("-K " + path("New.bin"));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(kProgramSuccess), std::string::npos) << r.out;
  // The minor version 3 set above shows the update from New.bin took effect.
  r = run("-q");
  EXPECT_NE(r.out.find("Version: 1.3 - 3 STD"), std::string::npos) << r.out;

  // A folder named where a BIOS file is read says so.
  fs::create_directories(path("Updates"));
  r = run("-k Updates");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "ERROR! The following file couldn't be opened: Updates\n\n\"Updates\" is a folder, not a file.\n\n");
}

TEST_P(ConsoleCommandLineTest, RunsLeaveNoNamedObjectsAndAKilledRunsAreTakenOver) {
  install({corvalinBoard(1)});
  EXPECT_EQ(run("-q").exitCode, 1);
  EXPECT_EQ(objectFiles(path("objects")), std::vector<std::string>{});

  // What a run killed half-way leaves: its objects, with nobody holding them.
  setenv("TVK_OBJECT_DIR", path("objects").c_str(), 1);
  const pid_t pid = fork();
  // The child creates both mutexes, takes the second, and maps the shared data. It then kills
  // itself with SIGKILL, so nothing is released and the child never returns into the test.
  if (pid == 0) {
    auto& os = platform::hostPlatform();
    os.createMutex("TVK_FLASH_TOOLS_MUTEX_NAME", nullptr);
    platform::Handle turn = os.createMutex("TvkWrapMutex", nullptr);
    os.waitMutex(turn);
    os.mapView(os.createSharedMemory("TvkWrapData", 8, nullptr));
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  unsetenv("TVK_OBJECT_DIR");
  ASSERT_TRUE(WIFSIGNALED(status));
  // Six files are left behind with no living owner.
  EXPECT_EQ(objectFiles(path("objects")).size(), 6u);

  // A later run must still succeed, take over the stale objects and leave the folder empty.
  const RunResult r = run("-q");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(objectFiles(path("objects")), std::vector<std::string>{});
}

// The line does not depend on the flash part: one is enough.
INSTANTIATE_TEST_SUITE_P(OnePart, ConsoleCommandLineTest, ::testing::Values(kFlashParts.front()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace tvk::e2e
