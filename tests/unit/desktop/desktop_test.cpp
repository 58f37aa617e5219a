// The desktop's file chooser and viewer, run against small fake programs put
// on PATH: what they are called with, what their answers become, and that
// nothing is run from the current directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "process.h"

namespace tvk::ui::live {
namespace {

namespace fs = std::filesystem;

// Sets (or removes) an environment variable for one test; puts the old value back.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied into old_ before setenv runs, because setenv may invalidate the string
    // getenv returned. An unset variable leaves old_ empty, so the destructor removes it again
    // instead of setting it.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Guards are destroyed in reverse order of declaration. A PATH guard inside a test therefore
  // goes back to the fixture's PATH first, and the fixture's own guard then puts back the
  // process's value.
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Two copies would each restore the variable when destroyed, so the later one could undo a value
  // set in between.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // The caller's pointer is kept, not copied. Every caller here passes a string literal, which
  // outlives the guard.
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the working directory for one test.
class CwdGuard {
 public:
  // old_ is initialised before the constructor body changes directory, so the previous directory
  // is captured first. If the change throws, the destructor never runs and the directory stays as
  // it was.
  explicit CwdGuard(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CwdGuard() { fs::current_path(old_); }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  fs::path old_;
};

// Parent folders are made first, so a caller can name a file in a folder that does not exist yet,
// such as work/rel/zenity. The temporary ofstream is closed at the end of its statement, before
// the permissions are set. The default 0644 gives a file that cannot be run, which the
// plain/zenity case relies on.
void writeFile(const std::string& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

// A shell script at `path`.
void writeScript(const std::string& path, const std::string& body) {
  // Mode 0755 makes the script executable, and the shebang line has /bin/sh run the body.
  writeFile(path, "#!/bin/sh\n" + body + "\n", fs::perms(0755));
}

// A fake program that records its arguments, one a line, to `record`, and then runs `then`.
void writeRecorder(const std::string& path, const std::string& record, const std::string& then) {
  // The arguments go to record.part and are then renamed onto record. A reader polling with
  // appears thus sees either no file or a complete one. mv is called by absolute path because some
  // tests run it with a PATH such as ":.:rel" or an empty one, where a bare mv would not be found.
  // `then` runs after the recording, for example an answer printed or an exit status.
  writeScript(path, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".part'\n/bin/mv '" + record +
                        ".part' '" + record + "'\n" + then);
}

// A file that does not exist gives an empty vector, because getline fails at once on a stream that
// did not open. A final line feed does not add an empty element.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// True once `path` exists; gives a detached program some seconds to write it.
bool appears(const std::string& path) {
  // 1000 tries of 10 ms each allow about ten seconds in all.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::size_t openDescriptors() {
  // Both counts made around a call are taken the same way, including any descriptor the iterator
  // itself holds. Equal counts therefore mean the call left no descriptor open. This relies on
  // Linux's /proc.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// No child of ours is left, running or unreaped.
bool noChildLeft() {
  int status;
  // With WNOHANG, waitpid returns 0 for a child still running and the pid for a finished child,
  // which this call then reaps. Only a process with no children at all gets -1 with ECHILD.
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Members are built in declaration order: tmp first, then bin and record from it, then PATH from
// bin. The fake programs in bin come before the system folders. DISPLAY is set and WAYLAND_DISPLAY
// removed, so the display check does not depend on the machine running the tests. The environment
// is restored before tmp is removed.
class DesktopTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  const std::string bin = tmp / "bin";
  const std::string record = tmp / "record";
  EnvGuard searchPath{"PATH", bin + ":/usr/bin:/bin"};
  EnvGuard x11Display{"DISPLAY", ":99"};
  EnvGuard waylandDisplay{"WAYLAND_DISPLAY", std::nullopt};
};

// ---------------------------------------------------------------------------
// The file chooser

struct ChooserCase {
  const char* what;
  FileRequest request;
  std::string answer;  // what the fake chooser does after recording its arguments
  std::vector<std::string> args;
  ChooserOutcome outcome;
  // A request's first flag asks for saving and its last for confirming a replace. args is the
  // fake's recorded argv, one element per line.
  std::string path;  // the chosen path; "untouched" where nothing is chosen
};

TEST_F(DesktopTest, ChooserArgumentsAndAnswers) {
  // Worked from the cases: "*.rom" becomes "*.[rR][oO][mM]" and "*.*" becomes "*". Folder
  // "/data/bios" with no name gives "--filename=/data/bios/". A folder ending in '/' gets no
  // second slash. A relative answer "other name.bin" is joined to the folder.
  // "--confirm-overwrite" appears only with "--save". Exit 1 means Cancelled. Exit 5, a kill, or
  // success with no output all mean Unavailable, with the path unchanged.
  const std::vector<ChooserCase> cases = {
      {"open with filters in a folder; an absolute answer stays as it is",
       {false, "Open BIOS image", {{"BIOS images (*.rom;*.bin)", "*.rom;*.bin"}, {"All files (*.*)", "*.*"}},
        "/data/bios", "", false},
       "printf '/elsewhere/Board.ROM\\n'",
       {"--file-selection", "--title=Open BIOS image", "--filename=/data/bios/",
        "--file-filter=BIOS images (*.rom;*.bin) | *.[rR][oO][mM] *.[bB][iI][nN]", "--file-filter=All files (*.*) | *"},
       ChooserOutcome::Chosen,
       "/elsewhere/Board.ROM"},
      {"save asking before a replace; a relative answer lies in the folder",
       {true, "Save backup", {{"Backup files", "*.bin"}}, "/home/u/backups/", "board 1.bin", true},
       "printf 'other name.bin\\n'",
       {"--file-selection", "--title=Save backup", "--save", "--confirm-overwrite",
        "--filename=/home/u/backups/board 1.bin", "--file-filter=Backup files | *.[bB][iI][nN]"},
       ChooserOutcome::Chosen,
       "/home/u/backups/other name.bin"},
      {"a name may end in spaces and hold a second line break: only the last one goes",
       {true, "Save", {}, "/f", "x.bin", false},
       "printf '/f/a\\nb \\n'",
       {"--file-selection", "--title=Save", "--save", "--filename=/f/x.bin"},
       ChooserOutcome::Chosen,
       "/f/a\nb "},
      {"cancelled; confirmation is for saving only",
       {false, "Open", {}, "/f", "x.bin", true},
       "exit 1",
       {"--file-selection", "--title=Open", "--filename=/f/x.bin"},
       ChooserOutcome::Cancelled,
       "untouched"},
      {"patterns with spaces and empty pieces; a filter of no pattern is left out",
       {false, "T", {{"Images", " *.rom ; ;*.BIN"}, {"Nothing", " ; "}}, "", "image.rom", false},
       "exit 5",
       {"--file-selection", "--title=T", "--filename=image.rom", "--file-filter=Images | *.[rR][oO][mM] *.[bB][iI][nN]"},
       ChooserOutcome::Unavailable,
       "untouched"},
      {"killed chooser", {false, "T", {}, "", "", false}, "kill -9 $$", {"--file-selection", "--title=T"},
       ChooserOutcome::Unavailable, "untouched"},
      {"success without an answer", {false, "T", {}, "/f", "", false}, "exit 0",
       {"--file-selection", "--title=T", "--filename=/f/"}, ChooserOutcome::Unavailable, "untouched"},
      {"an absolute proposed name ignores the folder", {true, "T", {}, "/f", "/g/h.bin", false},
       "printf '/g/h.bin\\n'", {"--file-selection", "--title=T", "--save", "--filename=/g/h.bin"},
       ChooserOutcome::Chosen, "/g/h.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is removed so that a case whose chooser never ran cannot pass on the previous
    // case's arguments.
    fs::remove(record);
    writeRecorder(bin + "/zenity", record, c.answer);
    // Counted just before the call, so a pipe end left open by the chooser call shows up as a
    // difference afterwards.
    const std::size_t fds = openDescriptors();
    // The seeded value shows whether a cancelled or failed call left the caller's string alone.
    std::string path = "untouched";
    EXPECT_EQ(desktopFileChooser(c.request, &path), c.outcome);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(lines(record), c.args);
    EXPECT_EQ(openDescriptors(), fds);
    // This also holds for the killed chooser, so the call must reap its child however it ended.
    EXPECT_TRUE(noChildLeft());
  }
}

// Empty, "." and "rel" entries would resolve against the current folder `work`, where recorders
// wait. A file without the execute bit and a folder named zenity must also be passed over. With
// only these entries plus an empty folder the result is Unavailable. Appending bin lets the search
// reach the real fake.
TEST_F(DesktopTest, ChooserIsOnlyTakenFromAbsolutePathEntries) {
  // Fakes in the current directory, in a relative PATH entry, a file that
  // cannot be run and a folder of the name: none of them is run.
  const std::string work = tmp / "work";
  writeRecorder(work + "/zenity", tmp / "ran-cwd", "printf '/cwd\\n'");
  writeRecorder(work + "/rel/zenity", tmp / "ran-rel", "printf '/rel\\n'");
  writeFile(tmp / "plain/zenity", "#!/bin/sh\nprintf '/plain\\n'\n");
  fs::create_directories(tmp / "folder/zenity");
  fs::create_directories(tmp / "empty");
  const CwdGuard cwd(work);
  const FileRequest request{false, "Open", {}, "", "", false};

  struct Case {
    std::string path;
    ChooserOutcome outcome;
    std::string chosen;
  };
  // The leading ':' and the "::" each give an empty entry, between "." and "rel". Then come the
  // non-executable file's folder and the folder that holds a directory named zenity.
  const std::string skipped = ":.:rel::" + tmp / "plain" + ":" + tmp / "folder";
  const std::vector<Case> cases = {
      {skipped + ":" + tmp / "empty", ChooserOutcome::Unavailable, "untouched"},
      {"", ChooserOutcome::Unavailable, "untouched"},
      {skipped + ":" + bin, ChooserOutcome::Chosen, "/bin-chooser"},
  };
  // Only the third case's PATH contains bin, so this chooser is reached there alone.
  writeScript(bin + "/zenity", "printf '/bin-chooser\\n'");
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    // Nested over the fixture's PATH guard, and restored at the end of each iteration.
    const EnvGuard searched("PATH", c.path);
    std::string chosen = "untouched";
    EXPECT_EQ(desktopFileChooser(request, &chosen), c.outcome);
    EXPECT_EQ(chosen, c.chosen);
  }
  // Checked after all cases, since any run of a recorder would have left its file behind.
  EXPECT_FALSE(fs::exists(tmp / "ran-cwd"));
  EXPECT_FALSE(fs::exists(tmp / "ran-rel"));
}

TEST_F(DesktopTest, ChooserNeedsADisplay) {
  writeRecorder(bin + "/zenity", record, "printf '/a\\n'");
  const FileRequest request{false, "Open", {}, "", "", false};
  std::string chosen;
  // With neither DISPLAY nor WAYLAND_DISPLAY set, the chooser is not started at all, as the
  // missing record shows.
  const EnvGuard noDisplay("DISPLAY", std::nullopt);
  EXPECT_EQ(desktopFileChooser(request, &chosen), ChooserOutcome::Unavailable);
  EXPECT_FALSE(fs::exists(record));
  // DISPLAY stays unset while noDisplay is alive, so WAYLAND_DISPLAY alone is enough here.
  const EnvGuard waylandOnly("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_EQ(desktopFileChooser(request, &chosen), ChooserOutcome::Chosen);
  EXPECT_EQ(chosen, "/a");
}

TEST_F(DesktopTest, ChooserGetsNullInputAndNoneOfOurDescriptors) {
  // A descriptor of ours without close-on-exec, as libraries leave them.
  const int original = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // F_DUPFD clears close-on-exec on the new descriptor. The copy at 50 or above would therefore
  // survive exec unless the chooser call closes it.
  const int leaked = ::fcntl(original, F_DUPFD, 50);
  ::close(original);
  ASSERT_GE(leaked, 50);
  // The script writes where its standard input leads, and appends "leaked" if the descriptor's
  // number is open in its own process. The expected single line "/dev/null" requires both null
  // input and the leaked descriptor absent.
  writeScript(bin + "/zenity", "readlink /proc/$$/fd/0 > '" + record + "'\n[ -e /proc/$$/fd/" +
                                   std::to_string(leaked) + " ] && echo leaked >> '" + record + "'\nprintf '/a\\n'");
  std::string chosen;
  EXPECT_EQ(desktopFileChooser({}, &chosen), ChooserOutcome::Chosen);
  ::close(leaked);
  EXPECT_EQ(lines(record), std::vector<std::string>{"/dev/null"});
}

// The handler does nothing. It exists because SIGALRM's default action ends the process, whereas a
// handler lets the signal only interrupt system calls.
extern "C" void onAlarm(int) {}

TEST_F(DesktopTest, ChooserAnswerSurvivesInterruptingSignals) {
  // A signal handler without restart interrupts the reads and the wait.
  struct sigaction action {}, old {};
  // sa_flags stays zero, without SA_RESTART, so blocking reads and waits in the chooser call
  // return EINTR every 5 ms.
  action.sa_handler = onAlarm;
  ::sigaction(SIGALRM, &action, &old);
  // The first expiry comes after 5000 µs and then every 5000 µs.
  const itimerval every5ms{{0, 5000}, {0, 5000}};
  ::setitimer(ITIMER_REAL, &every5ms, nullptr);
  // The answer arrives in two writes 0.2 s apart, so about forty alarms fall between them. The
  // expected "/first/half" requires interrupted reads to be retried and their pieces joined.
  writeScript(bin + "/zenity", "printf '/first/'\nsleep 0.2\nprintf 'half\\n'\nsleep 0.2");
  std::string chosen;
  const ChooserOutcome outcome = desktopFileChooser({}, &chosen);
  // A zero itimerval disarms the timer. Timer and handler are restored before the checks, so no
  // later test receives alarms.
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(outcome, ChooserOutcome::Chosen);
  EXPECT_EQ(chosen, "/first/half");
  EXPECT_TRUE(noChildLeft());
}

// ---------------------------------------------------------------------------
// The viewer

TEST_F(DesktopTest, ViewerOpensExistingFilesByAbsolutePath) {
  const std::string docs = tmp / "docs";
  writeFile(docs + "/readme.txt", "read me\n");
  // A name beginning with '-' is passed on as an absolute path, which starts with '/' and cannot
  // be read as an option.
  writeFile(docs + "/-readme.txt", "read me\n");
  // The viewer records its argument and where its standard streams lead.
  writeScript(bin + "/xdg-open",
              "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
              "printf '%s\\n' \"$@\" \"$streams\" > '" + record +
                  ".part'\n/bin/mv '" + record + ".part' '" + record + "'");
  // Relative names resolve against docs, so "readme.txt" must reach the viewer as docs +
  // "/readme.txt".
  const CwdGuard cwd(docs);
  struct Case {
    std::string file;
    bool opened;
    std::string argument;
  };
  const std::vector<Case> cases = {
      {docs + "/readme.txt", true, docs + "/readme.txt"},
      {"readme.txt", true, docs + "/readme.txt"},
      {"-readme.txt", true, docs + "/-readme.txt"},
      {docs + "/missing.txt", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("file " + c.file);
    fs::remove(record);
    const std::size_t fds = openDescriptors();
    EXPECT_EQ(openWithDesktop(c.file), c.opened);
    // The viewer is nobody's child of ours, not even a finished one.
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(openDescriptors(), fds);
    if (c.opened) {
      // The viewer runs detached and may write after openWithDesktop has returned, hence the
      // polling.
      ASSERT_TRUE(appears(record));
      // readlink prints three lines, and $(...) strips only trailing line feeds. The one
      // "$streams" argument thus prints stdin, stdout and stderr on separate lines, each expected
      // to be /dev/null.
      EXPECT_EQ(lines(record), (std::vector<std::string>{c.argument, "/dev/null", "/dev/null", "/dev/null"}));
    } else {
      EXPECT_FALSE(fs::exists(record));
    }
  }
}

TEST_F(DesktopTest, ViewerThatCannotStartIsReported) {
  const std::string file = tmp / "readme.txt";
  writeFile(file, "read me\n");
  const std::string work = tmp / "work";
  writeRecorder(work + "/xdg-open", tmp / "ran-cwd", "");
  writeRecorder(work + "/rel/xdg-open", tmp / "ran-rel", "");
  const CwdGuard cwd(work);
  {
    SCOPED_TRACE("only in the current directory and a relative entry");
    // Only cwd-relative entries are given, yet fakes exist in work and work/rel. Neither may be
    // used.
    const EnvGuard searched("PATH", ":.:rel");
    EXPECT_FALSE(openWithDesktop(file));
  }
  {
    SCOPED_TRACE("its interpreter is missing");
    // The fixture's PATH applies again here, so this file is found in bin. Executing it fails
    // because its interpreter does not exist, and the call must report that rather than true.
    writeFile(bin + "/xdg-open", "#!/nonexistent/sh\n", fs::perms(0755));
    EXPECT_FALSE(openWithDesktop(file));
    EXPECT_TRUE(noChildLeft());
  }
  // Gives a viewer that had been started detached time to leave its record, so that the checks
  // below would see it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(tmp / "ran-cwd"));
  EXPECT_FALSE(fs::exists(tmp / "ran-rel"));
}

}  // namespace
}  // namespace tvk::ui::live
