// Watches the values written to a board's SPI_CTL and WP_CTL registers and
// the delays in between, and writes down what a flash part would have seen:
// bus claims and releases, the bytes of every frame (chip select active),
// the write-protect line and the delays (a delay outside a frame is kept
// with the frame that follows it). Consecutive identical events are
// kept once with a count, so long status polls stay small. It can also play
// a part: a responder chooses the byte presented for each byte slot of a
// frame, and the bits appear on the data-in line after each rising edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tvk::ee::test {

struct BusEvent {
  enum class Kind : std::uint8_t { Claim, Release, Frame, WriteProtect, Delay };
  Kind kind = Kind::Frame;
  std::vector<std::uint8_t> bytes;  // Frame: the bytes sent
  std::uint32_t value = 0;          // WriteProtect: 1 set, 0 released; Delay: us
  std::uint32_t delayBeforeUs = 0;  // Frame: delays since the previous event
  std::uint32_t delayInsideUs = 0;  // Frame: delays while it was open
  std::uint64_t count = 1;          // identical events in a row

  bool sameAs(const BusEvent& o) const {
    return kind == o.kind && bytes == o.bytes && value == o.value && delayBeforeUs == o.delayBeforeUs &&
           delayInsideUs == o.delayInsideUs;
  }
};

std::string describe(const BusEvent& e);

class BusRecorder {
 public:
  // Byte the part presents for the next slot, given the bytes of the frame so far.
  using Responder = std::function<std::uint8_t(std::span<const std::uint8_t> sent)>;

  void reset();
  void setResponder(Responder r) { responder_ = std::move(r); }
  // Whether events are kept (counters always run).
  void setRecording(bool on) { recording_ = on; }

  void spiWritten(std::uint32_t value);
  void wpWritten(std::uint32_t value);
  void delayed(std::uint32_t us);

  // Level the part drives on the data-in line.
  bool dataIn() const { return dataIn_; }

  const std::vector<BusEvent>& events() const { return events_; }
  // Frames only, each once per occurrence.
  std::vector<std::vector<std::uint8_t>> frames() const;
  // Index of the first event at or after `from` that satisfies `pred`, or npos.
  std::size_t find(std::size_t from, const std::function<bool(const BusEvent&)>& pred) const;
  std::size_t findFrame(std::size_t from, std::span<const std::uint8_t> prefix) const;
  std::size_t findFrame(std::size_t from, std::initializer_list<std::uint8_t> prefix) const {
    return findFrame(from, std::span<const std::uint8_t>(prefix.begin(), prefix.size()));
  }
  // Occurrences (counts included) of frames starting with `prefix`.
  std::uint64_t countFrames(std::span<const std::uint8_t> prefix) const;
  std::uint64_t countFrames(std::initializer_list<std::uint8_t> prefix) const {
    return countFrames(std::span<const std::uint8_t>(prefix.begin(), prefix.size()));
  }
  std::string dump(std::size_t maxEvents = 60) const;

  // Levels of the data-out line at every rising clock edge, selected or
  // not, kept while keepEdges is set.
  bool keepEdges = false;
  std::vector<bool> edgeLevels;
  std::uint64_t risingEdges = 0;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  void push(BusEvent e);

  Responder responder_;
  bool recording_ = true;
  std::vector<BusEvent> events_;
  std::uint32_t last_ = 0x1000;  // select inactive, everything else low
  bool inFrame_ = false;
  BusEvent frame_;
  std::uint32_t bitInByte_ = 0;
  std::uint8_t shift_ = 0;
  std::uint8_t reply_ = 0xFF;
  bool dataIn_ = true;
  std::uint32_t pendingDelayUs_ = 0;
};

}  // namespace tvk::ee::test
