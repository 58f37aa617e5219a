// A machine that keeps real pace: the thread that drives the registers takes
// at least the virtual time of what it did, times the factor, in real time.
// Only lower bounds are checked: a loaded host may always take longer.
#include <chrono>
#include <cstdint>
#include <thread>

#include "sim_fixture.h"

namespace tvk::sim::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class PaceTest : public SimTest {
 protected:
  // A machine of one erased AT25F1024 whose register reads take 10 us and
  // writes 5 us of virtual time; `top` adds top-level fields.
  Machine& paced(const std::string& top) {
    return load(R"({"registerAccessNs": {"read": 10000, "write": 5000},
        "boards": [{"bus": 1, "device": 0, "deviceId": "0x0C10", "flash": "AT25F1024", "image": "board.bin"}])" +
                top + "}");
  }
  // 2048 register reads: 20.48 ms of virtual time.
  void reads(hw::HwLinear window) {
    std::uint32_t v = 0;
    for (int i = 0; i < 2048; ++i) hw.memReadDword(window, kSpiCtl, &v);
  }
};

milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The least real time `virtualNs` of work may take at `factor`. The pace
// holds the thread back at every delay and every 256 register accesses, and
// only when it is more than 1 ms ahead; the accesses since the last check,
// and those before a check that found real time ahead, are not waited for.
// The bound leaves that room (two checks' worth of accesses of `accessNs`).
milliseconds least(double factor, std::uint64_t virtualNs, std::uint64_t accessNs) {
  const double slackNs = 1e6 + factor * 2 * 256 * static_cast<double>(accessNs);
  return milliseconds(static_cast<std::int64_t>((factor * static_cast<double>(virtualNs) - slackNs) / 1e6));
}

TEST_F(PaceTest, DelaysAndRegisterAccessesTakeTheirVirtualTimeTimesTheFactor) {
  struct Case {
    const char* text;
    double factor;
  };
  for (const Case& c : {Case{"1", 1.0}, Case{"2.5", 2.5}}) {
    SCOPED_TRACE(c.text);
    Machine& m = paced(std::string(R"(, "realTime": )") + c.text);
    const hw::HwLinear window = map();
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hw.tmDelay(5000), 1);
    EXPECT_GE(since(start), least(c.factor, 20'000'000, 0));
    start = Clock::now();
    const std::uint64_t before = m.nowNs();
    reads(window);
    EXPECT_EQ(m.nowNs() - before, 2048u * 10000u);
    EXPECT_GE(since(start), least(c.factor, 2048u * 10000u, 10000));
  }
}

TEST_F(PaceTest, TimeSpentElsewhereIsNotSavedUp) {
  paced(R"(, "realTime": 1)");
  const hw::HwLinear window = map();
  EXPECT_EQ(hw.tmDelay(1), 1);
  reads(window);
  // The program waits for its user; what comes next takes its full time.
  std::this_thread::sleep_for(milliseconds(60));
  Clock::time_point start = Clock::now();
  EXPECT_EQ(hw.tmDelay(20000), 1);
  EXPECT_GE(since(start), least(1, 20'000'000, 0));
  std::this_thread::sleep_for(milliseconds(60));
  start = Clock::now();
  reads(window);
  EXPECT_GE(since(start), least(1, 2048u * 10000u, 10000));
}

// The same frames on a machine with and without the pace: the same flash
// replies, counters and virtual time. An erase that takes 40 ms of virtual
// time takes them for real with the pace.
TEST_F(PaceTest, ThePaceChangesNothingTheProgramsCanSee) {
  struct Run {
    std::vector<std::uint8_t> replies;
    TvkSimStats stats{};
    milliseconds took{};
  };
  const auto run = [&](const std::string& top) {
    load(R"({"boards": [{"bus": 1, "device": 0, "deviceId": "0x0C10", "flash": "AT25F1024", "image": "board.bin",
        "status": 0, "timesUs": {"chipErase": 40000}}])" + top + "}");
    Run r;
    const Clock::time_point start = Clock::now();
    testing::SpiMaster s = claimed();
    r.replies = s.frame({0x15}, 2);
    s.frame({0x06});
    s.frame({0x62});
    EXPECT_TRUE(s.waitReady(100, 100000));
    const std::vector<std::uint8_t> read = s.frame({0x03, 0x00, 0x10, 0x00}, 16);
    r.replies.insert(r.replies.end(), read.begin(), read.end());
    s.end();
    r.took = since(start);
    EXPECT_TRUE(simStats(TVK_SIM_ALL_LOCATIONS, &r.stats));
    return r;
  };
  const Run fast = run("");
  const Run paced = run(R"(, "realTime": 1.0)");
  EXPECT_EQ(fast.replies, paced.replies);
  EXPECT_EQ(std::vector<std::uint8_t>(fast.replies.begin() + 2, fast.replies.end()),
            std::vector<std::uint8_t>(16, 0xFF));
  EXPECT_EQ(fast.stats.registerReads, paced.stats.registerReads);
  EXPECT_EQ(fast.stats.registerWrites, paced.stats.registerWrites);
  EXPECT_EQ(fast.stats.configAccesses, paced.stats.configAccesses);
  EXPECT_EQ(fast.stats.virtualTimeNs, paced.stats.virtualTimeNs);
  EXPECT_GE(paced.stats.virtualTimeNs, 40'000'000u);
  EXPECT_GE(paced.took, least(1, 40'000'000, 500));
}

TEST_F(PaceTest, FactorOutsideItsRangeIsRefused) {
  for (const char* bad : {R"("1")", "-1", "101", "true"}) {
    const std::string message = refusal(std::string(R"({"realTime": )") + bad + "}");
    EXPECT_NE(message.find("\"realTime\": expected a number from 0 to 100"), std::string::npos) << message;
  }
  paced(R"(, "realTime": 0)");  // off, as without the key
}

}  // namespace
}  // namespace tvk::sim::test
