// The simulated hardware library itself, loaded as the platform layer loads
// it: by file, opened through tvkSimOpen with TVK_SIM_MACHINE set.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "sim_fixture.h"

namespace tvk::sim::test {
namespace {

// Loads the library by path with dlopen, binds each hw::HwAccess slot by its export name, and
// binds the three tvkSim entry points.
class LibraryTest : public SimTest {
 protected:
  void TearDown() override {
    // Also clears the machine variable so the next test does not inherit a machine file.
    if (library_ != nullptr) dlclose(library_);
    unsetenv(platform::kSimMachineVariable);
    SimTest::TearDown();
  }

  // Loads the library and binds every export into `table`.
  void loadLibrary() {
    // RTLD_NOW resolves every symbol during dlopen, so an unresolved import fails at this assert.
    library_ = dlopen(TVK_SIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    hw::forEachSlot(table, [&](auto& slot, const char* name) {
      void* symbol = dlsym(library_, name);
      EXPECT_NE(symbol, nullptr) << name;
      // memcpy moves the object pointer returned by dlsym into a function-pointer slot without
      // casting one pointer kind into the other.
      std::memcpy(&slot, &symbol, sizeof slot);
    });
    open = symbol<TvkSimOpenFn>("tvkSimOpen");
    close = symbol<TvkSimCloseFn>("tvkSimClose");
    stats = symbol<TvkSimStatsFn>("tvkSimStats");
  }
  void unloadLibrary() {
    dlclose(library_);
    // Nulling the handle stops TearDown from closing it a second time.
    library_ = nullptr;
  }
  template <typename Fn>
  Fn symbol(const char* name) {
    void* s = dlsym(library_, name);
    EXPECT_NE(s, nullptr) << name;
    Fn fn = nullptr;
    std::memcpy(&fn, &s, sizeof fn);
    return fn;
  }
  // Opens the machine named by the variable, capturing what goes to stderr.
  int openWith(const std::string& file, std::string& err) {
    if (file.empty()) {
      // An empty name exercises the path where the variable is unset.
      unsetenv(platform::kSimMachineVariable);
    } else {
      setenv(platform::kSimMachineVariable, file.c_str(), 1);
    }
    ::testing::internal::CaptureStderr();
    // open returns 1 when a machine is open and 0 otherwise. Its stderr text goes into err.
    const int result = open();
    err = ::testing::internal::GetCapturedStderr();
    return result;
  }
  // Erases the AT25F1024 board through the library's table.
  void eraseThroughLibrary() {
    // ASSERT in a void helper only returns from this helper; the calling test continues.
    const hw::HwLinear w = table.memMap(0xF0000000, 0x1FFF);
    ASSERT_NE(w, 0u);
    testing::SpiMaster s(table, w);
    s.writeProtect(false);
    // After the line is made inactive, a status write with enable 0x06 must read back 0x80.
    ASSERT_EQ(s.writeStatus(0x06, 0x80), 0x80);
    ASSERT_TRUE(s.eraseChip(0x62));
  }

  hw::HwAccess table;
  TvkSimOpenFn open = nullptr;
  TvkSimCloseFn close = nullptr;
  TvkSimStatsFn stats = nullptr;

 private:
  void* library_ = nullptr;
};

TEST_F(LibraryTest, OpensTheNamedMachineOnceAndServesTheTable) {
  writeFile(path("board.bin"), patternImage());
  writeFile(path("bad.json"), oneBoard("AT25F4096"));
  writeFile(machineFile(), oneBoard("AT25F1024", R"(, "status": 0)"));
  loadLibrary();

  std::string err;
  // Without the variable, open fails and the message names it.
  EXPECT_EQ(openWith("", err), 0);
  EXPECT_NE(err.find("TVK_SIM_MACHINE"), std::string::npos) << err;
  EXPECT_EQ(openWith(path("bad.json").string(), err), 0);
  EXPECT_EQ(err, "tvkvxd-sim: cannot load machine file \"" + path("bad.json").string() +
                     "\": boards[0].flash: unknown part \"AT25F4096\" (known: AT25F1024, PM25LV010, SST25VF010, "
                     "SA25F010, none)\n");
  // A refused file leaves no machine, so mapping fails.
  EXPECT_EQ(table.memMap(0xF0000000, 0x1FFF), 0u);  // nothing loaded

  EXPECT_EQ(openWith(machineFile().string(), err), 1);
  EXPECT_EQ(err, "");
  // Once open, a second call returns 1 and keeps the first machine, even when it names a bad file.
  EXPECT_EQ(openWith(path("bad.json").string(), err), 1);  // already open

  std::uint16_t device = 0;
  EXPECT_EQ(table.csReadWord(kBoard, 2, &device), 1);
  EXPECT_EQ(device, 0x0C10);
  const hw::HwLinear w = table.memMap(0xF0000000, 0x1FFF);
  testing::SpiMaster s(table, w);
  ASSERT_TRUE(s.begin());
  EXPECT_EQ(s.frame({0x15}, 2), (std::vector<std::uint8_t>{0x1F, 0x60}));
  s.end();

  TvkSimStats st{};
  ASSERT_EQ(stats(kBoard, &st), 1);
  // The only configuration access is the csReadWord above.
  EXPECT_EQ(st.configAccesses, 1u);
  EXPECT_GT(st.registerReads, 50u);
  EXPECT_GT(st.registerWrites, 40u);
  // Read and write costs are taken as 500 and 100 ns, with no cost for configuration accesses.
  EXPECT_EQ(st.virtualTimeNs, st.registerReads * 500 + st.registerWrites * 100);
  // Location 0x300 holds no board, so stats fails.
  EXPECT_EQ(stats(0x300, &st), 0);

  EXPECT_EQ(close(), 1);
  // Close drops the machine, and the window no longer maps.
  EXPECT_EQ(table.memMap(0xF0000000, 0x1FFF), 0u);
}

TEST_F(LibraryTest, AnEraseIsInTheImageAtOnceAndTheReportComesAtCloseOrUnload) {
  // Runs once ending with tvkSimClose and once ending with dlclose alone; each run must write the
  // report.
  for (const bool unload : {false, true}) {
    SCOPED_TRACE(unload ? "unload" : "close");
    writeFile(path("board.bin"), patternImage());
    writeFile(machineFile(), oneBoard("AT25F1024"));
    setenv("TVK_SIM_REPORT", path("report.txt").c_str(), 1);
    loadLibrary();
    std::string err;
    ASSERT_EQ(openWith(machineFile().string(), err), 1) << err;
    eraseThroughLibrary();
    // Still mapped and open: the file holds the erased part already.
    EXPECT_EQ(readFile(path("board.bin")), std::vector<std::uint8_t>(kFlashSize, 0xFF));
    // The report is not written while the machine is still open.
    EXPECT_FALSE(fs::exists(path("report.txt")));
    if (unload) {
      unloadLibrary();
    } else {
      close();
    }
    const std::vector<std::uint8_t> report = readFile(path("report.txt"));
    const std::string text(report.begin(), report.end());
    EXPECT_NE(text.find("rehearsal report of machine file \"" + machineFile().string() + "\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("flash part busy 4.010 s"), std::string::npos) << text;  // one status write, one erase
    fs::remove(path("report.txt"));
    unsetenv("TVK_SIM_REPORT");
    // In the close run, the library is still loaded and is unloaded here, so the next iteration's
    // dlopen loads it again.
    if (!unload) unloadLibrary();
  }
}

}  // namespace
}  // namespace tvk::sim::test
