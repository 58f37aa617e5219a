// Counts and the virtual clock of the simulated machine. The register path
// only counts its accesses (one plain load and store per access); the
// virtual time is summed from the counts when it is asked for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace tvk::sim {

// A count that only one thread advances at a time (the thread that drives
// the registers) and any thread may read: a plain load and store, no locked
// instruction, and never a torn value.
class Tally {
 public:
  Tally() = default;
  Tally(const Tally& other) : value_(other.get()) {}
  Tally& operator=(const Tally& other) {
    value_.store(other.get(), std::memory_order_relaxed);
    return *this;
  }
  void add(std::uint64_t n) { value_.store(value_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
  std::uint64_t get() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// Register accesses of one board, advanced by the thread that drives it.
struct BoardCounters {
  Tally registerReads;
  Tally registerWrites;
};

// The machine's virtual clock in nanoseconds: every delay, plus the access
// time of every register read and write counted by the boards attached to
// it. Any thread may read it; it never goes back while accesses of whole
// registers are counted.
class VirtualClock {
 public:
  explicit VirtualClock(std::uint64_t readNs = 0, std::uint64_t writeNs = 0) : readNs_(readNs), writeNs_(writeNs) {}
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Counts the accesses of `counters` from now on; only while nothing else
  // uses the clock. `counters` must outlive the clock's use.
  void attach(const BoardCounters& counters) { counters_.push_back(&counters); }

  // Time that passes beside the counted accesses: a delay, or the
  // correction for an access that touches other than one register (it
  // takes one access time, whatever the counters count). Unsigned
  // arithmetic: a correction below zero wraps, and the sum comes out right.
  void advance(std::uint64_t ns) { otherNs_.add(ns); }

  std::uint64_t get() const {
    std::uint64_t ns = otherNs_.get();
    for (const BoardCounters* c : counters_) ns += c->registerReads.get() * readNs_ + c->registerWrites.get() * writeNs_;
    return ns;
  }

 private:
  const std::uint64_t readNs_;
  const std::uint64_t writeNs_;
  Tally otherNs_;
  std::vector<const BoardCounters*> counters_;
};

// Real time kept in step with the virtual clock, for a rehearsal that takes
// as long as the update on the hardware: the thread that drives the
// registers is held back until the real time since an anchor is at least
// `factor` times the virtual time since then. It sleeps only when it is
// ahead by more than a millisecond, so a check between sleeps costs a
// reading of the two clocks. Time the program spends elsewhere (a user
// reading a page) is never saved up: a check that finds real time ahead
// moves the anchor to now and to the virtual time of the check before, so
// the work since that check still takes its full time.
class RealPace {
 public:
  // A factor of 0 (or below) keeps no pace: the checks return at once.
  explicit RealPace(double factor = 0) : factor_(factor) {}
  bool on() const { return factor_ > 0; }
  // Waits until real time has caught up with `virtualNs`, the clock now.
  void keepUp(std::uint64_t virtualNs);

 private:
  double factor_;
  bool anchored_ = false;
  std::chrono::steady_clock::time_point realAnchor_{};
  std::uint64_t virtualAnchor_ = 0;
  std::uint64_t lastCheck_ = 0;  // the virtual time of the check before
};

}  // namespace tvk::sim
