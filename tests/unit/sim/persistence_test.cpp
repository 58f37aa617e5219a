// The image file is the flash content at every moment: each erase and
// program is in the file before the part reports ready, a write to the file
// that fails fails the part, a power cut leaves what the part held, and the
// rehearsal report counts what the run cost.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "small_disk.h"

namespace tvk::sim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class PersistenceTest : public SimTest {
 protected:
  // Starts one command frame and leaves the part busy: no status poll.
  void programPageNoWait(testing::SpiMaster& s, std::uint32_t page, std::uint8_t value) {
    s.frame({0x06});
    std::vector<std::uint8_t> frame{0x02, static_cast<std::uint8_t>(page >> 16), static_cast<std::uint8_t>(page >> 8),
                                    static_cast<std::uint8_t>(page)};
    frame.insert(frame.end(), 256, value);
    s.frame(frame);
  }
};

TEST_F(PersistenceTest, EachEraseAndProgramIsInTheFileWhileThePartIsStillBusy) {
  load(oneBoard("PM25LV010", R"(, "status": 0)"));
  testing::SpiMaster s = claimed();
  s.frame({0x06});
  s.frame({0xC7});
  EXPECT_EQ(s.readStatus() & 0x01, 0x01);
  EXPECT_EQ(readFile(path("board.bin")), Bytes(kFlashSize, 0xFF));
  ASSERT_TRUE(s.waitReady(1000, 10'000));

  programPageNoWait(s, 0x1F00, 0x5A);
  EXPECT_EQ(s.readStatus() & 0x01, 0x01);
  Bytes expected(kFlashSize, 0xFF);
  std::fill_n(expected.begin() + 0x1F00, 256, 0x5A);
  EXPECT_EQ(readFile(path("board.bin")), expected);
  ASSERT_TRUE(s.waitReady(5, 10'000));

  // The auto-address-increment part: every byte on its own.
  load(oneBoard("SST25VF010", R"(, "status": 0)"), Bytes(kFlashSize, 0xFF));
  testing::SpiMaster sst = claimed();
  sst.frame({0x06});
  sst.frame({0xAF, 0x00, 0x01, 0x00, 0x11});
  EXPECT_EQ(readFile(path("board.bin"))[0x100], 0x11);
  ASSERT_TRUE(sst.waitReady(5, 100));
  sst.frame({0xAF, 0x22});
  EXPECT_EQ(readFile(path("board.bin"))[0x101], 0x22);
}

// A file size limit below the part's upper half: the erase cannot be
// written there. The part fails at once, says so once, and answers nothing.
TEST_F(PersistenceTest, AFailedWriteToTheImageFailsThePart) {
  Machine& m = load(oneBoard("AT25F1024", R"(, "status": 0)"));
  testing::SpiMaster s = claimed();
  ASSERT_EQ(s.frame({0x15}, 2), (Bytes{0x1F, 0x60}));

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 65536;
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ::testing::internal::CaptureStderr();
  s.frame({0x06});
  s.frame({0x62});
  const Bytes afterErase = s.frame({0x05}, 1);
  const Bytes id = s.frame({0x15}, 2);
  programPageNoWait(s, 0, 0x00);
  const std::string err = ::testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_EQ(afterErase, Bytes{0xFF});
  EXPECT_EQ(id, (Bytes{0xFF, 0xFF}));
  EXPECT_TRUE(m.board(kBoard)->flash().failed());
  EXPECT_EQ(err, "tvkvxd-sim: cannot write image \"" + path("board.bin").string() +
                     "\": File too large; the flash part of this board fails\n");
  // The file holds the part of the erase that could be written, no more.
  const Bytes file = readFile(path("board.bin"));
  const Bytes original = patternImage();
  EXPECT_TRUE(std::all_of(file.begin(), file.begin() + 65536, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(file.begin() + 65536, file.end(), original.begin() + 65536));
}

TEST_F(PersistenceTest, AnImageThatCannotBeWrittenIsRefusedAtLoad) {
  writeFile(path("board.bin"), patternImage());
  fs::permissions(path("board.bin"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (access(path("board.bin").c_str(), W_OK) != 0) {
    const std::string message = refusal(oneBoard("AT25F1024"));
    EXPECT_NE(
        message.find("boards[0].image \"board.bin\": cannot be opened for reading and writing (Permission denied)"),
        std::string::npos)
        << message;
    return;
  }
  // This user may write any file: only a read-only file system refuses.
  tvk::test::SmallDisk disk(path("ro"), "1m");
  writeFile(path("ro/board.bin"), patternImage());
  if (!disk.makeReadOnly()) GTEST_SKIP() << "this user may write any file and may not mount a read-only one";
  std::string machine = oneBoard("AT25F1024");
  machine.replace(machine.find("board.bin"), 9, "ro/board.bin");
  const std::string message = refusal(machine);
  EXPECT_NE(message.find("boards[0].image \"ro/board.bin\": cannot be opened for reading and writing (Read-only file "
                         "system)"),
            std::string::npos)
      << message;
}

// The power fails after N bytes: an erase reaches from the bottom of the
// part, a page only its first bytes; the file holds exactly that.
TEST_F(PersistenceTest, APowerCutLeavesWhatThePartHeld) {
  struct Case {
    const char* part;
    std::uint32_t cutAfter;
    std::uint32_t erasedBelow;      // bytes the erase reached
    std::uint32_t programmedBelow;  // bytes of `fresh` programmed from address 0
  };
  const std::vector<Case> cases{
      {"PM25LV010", 5000, 5000, 0},
      {"PM25LV010", kFlashSize + 1000, kFlashSize, 1000},
      {"SA25F010", kFlashSize + 3 * 256, kFlashSize, 3 * 256},
      {"SST25VF010", kFlashSize + 7, kFlashSize, 7},
  };
  const Bytes fresh = patternImage(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " cut after " + std::to_string(c.cutAfter));
    const bool sst = std::string(c.part) == "SST25VF010";
    load(oneBoard(c.part, R"(, "status": 0, "faults": {"powerCutAfterBytes": )" + std::to_string(c.cutAfter) + "}"));
    EXPECT_EXIT(
        {
          testing::SpiMaster s = spi(map());
          s.eraseChip(sst ? 0x60 : 0xC7);
          if (sst) {
            s.programAai(fresh);
          } else {
            s.programPages(fresh);
          }
          std::exit(0);
        },
        ::testing::KilledBySignal(SIGKILL),
        "tvkvxd-sim: power cut after " + std::to_string(c.cutAfter) + " bytes programmed or erased");
    Bytes expected = patternImage();
    std::fill_n(expected.begin(), c.erasedBelow, 0xFF);
    std::copy_n(fresh.begin(), c.programmedBelow, expected.begin());
    EXPECT_EQ(readFile(path("board.bin")), expected);
  }
}

TEST_F(PersistenceTest, TheReportCountsAccessesPollsAndModelledTime) {
  Machine& m = load(R"({"boards": [{"bus": 1, "device": 0, "deviceId": "0x0C10", "flash": "PM25LV010",
      "image": "board.bin", "status": 0}, {"bus": 2, "device": 0, "deviceId": 1, "flash": "none"}],
      "registerAccessNs": {"read": 800, "write": 150}})");
  m.setReport(path("report.txt").string());
  testing::SpiMaster s = claimed();
  s.frame({0x06});
  s.frame({0x02, 0, 0, 0, 0x42});
  ASSERT_TRUE(s.waitReady(500, 100));  // 2 ms of programming: 4 or 5 polls
  s.end();
  TvkSimStats st{};
  ASSERT_TRUE(m.stats(kBoard, st));
  const std::uint64_t polls = m.board(kBoard)->flash().statusReads();
  EXPECT_GE(polls, 4u);
  EXPECT_LE(polls, 5u);
  installMachine(nullptr);

  const Bytes bytes = readFile(path("report.txt"));
  const std::string text(bytes.begin(), bytes.end());
  const auto seconds = [](std::uint64_t ns) {
    std::array<char, 32> t{};
    std::snprintf(t.data(), t.size(), "%.3f s", static_cast<double>(ns) / 1e9);
    return std::string(t.data());
  };
  const std::uint64_t busNs = st.registerReads * 800 + st.registerWrites * 150;
  const std::string expected =
      "board at bus 1, device 0, function 0: PM25LV010, image \"" + fs::canonical(path("board.bin")).string() +
      "\"\n  register reads " + std::to_string(st.registerReads) + " (800 ns each), writes " +
      std::to_string(st.registerWrites) + " (150 ns each); configuration accesses " +
      std::to_string(st.configAccesses) + "; status polls " + std::to_string(polls) +
      "\n  modelled hardware time " + seconds(busNs + 2'000'000) + " = bus transfer " + seconds(busNs) +
      " + flash part busy 0.002 s\n"
      "board at bus 2, device 0, function 0: none\n  register reads 0 (800 ns each), writes 0 (150 ns each); "
      "configuration accesses 0; status polls 0\n  modelled hardware time 0.000 s = bus transfer 0.000 s + flash "
      "part busy 0.000 s\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(text.rfind("rehearsal report of machine file \"" + machineFile().string() + "\"; virtual clock ", 0), 0u)
      << text;
}

}  // namespace
}  // namespace tvk::sim::test
