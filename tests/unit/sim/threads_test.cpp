// What may run beside the thread that programs a board: configuration
// accesses, mapping and unmapping of other windows, and the counters, from
// other threads at the same time.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace tvk::sim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ThreadsTest = SimTest;

TEST_F(ThreadsTest, ConfigurationMappingAndCountersBesideAProgrammingThread) {
  load(R"({"boards": [
      {"bus": 1, "device": 0, "deviceId": "0x0C10", "flash": "PM25LV010", "image": "board.bin", "status": 0},
      {"bus": 2, "device": 0, "deviceId": "0x0C11", "flash": "none"}],
    "bridges": [{"bus": 0, "device": 1, "secondary": 1, "subordinate": 2}]})");
  Machine& m = *installedMachine();
  Bytes data(kFlashSize);
  std::mt19937 random(3);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());

  const hw::HwLinear window = map(kBoard);
  TvkSimStats before{};
  ASSERT_TRUE(m.stats(TVK_SIM_ALL_LOCATIONS, before));
  std::atomic<bool> programming{true};

  Bytes readBack;
  std::thread programmer([&] {
    testing::SpiMaster s = spi(window);
    s.eraseChip(0xC7);
    s.programPages(data);
    readBack = s.read(0, kFlashSize);
    programming = false;
  });

  std::uint64_t configCalls = 0;
  int wrongReads = 0;
  int failedMaps = 0;
  std::thread configurer([&] {
    hw::HwAccess t = simTable();
    for (std::uint32_t round = 0; programming || round < 100; ++round) {
      const std::uint8_t latency = static_cast<std::uint8_t>(round);
      std::uint32_t id = 0;
      std::uint8_t readLatency = 0;
      t.csWriteByte(kBoard2, 0x0D, latency);
      t.csReadByte(kBoard2, 0x0D, &readLatency);
      t.csReadDword(kBoard, 0, &id);
      t.csReadDword(0x008, 0, &id);  // the bridge
      configCalls += 4;
      if (readLatency != latency) ++wrongReads;
      std::uint32_t bar = 0;
      t.csReadDword(kBoard2, 0x14, &bar);
      ++configCalls;
      const hw::HwLinear other = t.memMap(bar & ~0x1FFFu, 0x1FFF);
      if (other == 0 || t.memUnmap(other) != 1) ++failedMaps;
    }
  });

  int clockWentBack = 0;
  std::thread watcher([&] {
    TvkSimStats last{};
    while (programming) {
      TvkSimStats now{};
      m.stats(TVK_SIM_ALL_LOCATIONS, now);
      if (now.virtualTimeNs < last.virtualTimeNs || now.registerReads < last.registerReads) ++clockWentBack;
      last = now;
    }
  });

  programmer.join();
  configurer.join();
  watcher.join();

  EXPECT_EQ(readBack, data);
  EXPECT_EQ(readFile(path("board.bin")), data);
  EXPECT_EQ(wrongReads, 0);
  EXPECT_EQ(failedMaps, 0);
  EXPECT_EQ(clockWentBack, 0);
  TvkSimStats after{};
  ASSERT_TRUE(m.stats(TVK_SIM_ALL_LOCATIONS, after));
  EXPECT_EQ(after.configAccesses - before.configAccesses, configCalls);
}

// Memory Space switched off and on from another thread while the register
// path reads SPI_CTL: each read sees the register or all ones, never a mix,
// the counters keep every read, and once the switching ends with Memory
// Space on, the next read sees the register again.
TEST_F(ThreadsTest, MemorySpaceSwitchedUnderTheRegisterPath) {
  load(oneBoard("AT25F1024"));
  Machine& m = *installedMachine();
  const hw::HwLinear window = map(kBoard);
  ASSERT_EQ(hw.memWriteDword(window, kSpiCtl, 0x1000), 1);  // bus not driven: data line high
  constexpr std::uint32_t kRegister = 0x11000;

  std::atomic<bool> switching{true};
  std::thread switcher([&] {
    hw::HwAccess t = simTable();
    for (int i = 0; i < 20000; ++i) t.csWriteByte(kBoard, 4, (i & 1) != 0 ? 0x07 : 0x05);
    t.csWriteByte(kBoard, 4, 0x07);
    switching = false;
  });
  TvkSimStats before{};
  ASSERT_TRUE(m.stats(kBoard, before));
  std::uint64_t reads = 0;
  int mixed = 0;
  while (switching) {
    std::uint32_t v = 0;
    if (hw.memReadDword(window, kSpiCtl, &v) != 1 || (v != kRegister && v != 0xFFFFFFFF)) ++mixed;
    ++reads;
  }
  switcher.join();

  std::uint32_t v = 0;
  EXPECT_EQ(hw.memReadDword(window, kSpiCtl, &v), 1);
  EXPECT_EQ(v, kRegister);
  EXPECT_EQ(mixed, 0);
  TvkSimStats after{};
  ASSERT_TRUE(m.stats(kBoard, after));
  EXPECT_EQ(after.registerReads - before.registerReads, reads + 1);
}

}  // namespace
}  // namespace tvk::sim::test
