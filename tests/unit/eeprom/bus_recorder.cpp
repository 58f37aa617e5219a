/*
 * Turns the stream of SPI_CTL values into what a flash part would see. Enable edges become Claim
 * and Release events, and select edges open and close a frame. Each rising clock edge inside a
 * frame shifts one data-out bit into the current byte and puts one bit of the responder's reply on
 * data-in. Delays are added to the open frame, or held until the next event. push() merges
 * identical consecutive events into one counted event, and the query methods scan that list.
 */
#include "bus_literals.h"
#include "bus_recorder.h"

#include <algorithm>
#include <cstdio>

#include "eeprom_internal.h"

namespace tvk::ee::test {

namespace {

// The select line is active low, so 0x0001 counts as selected and 0x1001 (enabled, select
// inactive) does not.
bool selectedBy(std::uint32_t v) { return (v & kSpiEnable) != 0 && (v & kSpiSelectInactive) == 0; }

// An empty prefix matches every frame, so countFrames({}) counts all frames.
bool startsWith(const std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::string describe(const BusEvent& e) {
  std::string s;
  switch (e.kind) {
    case BusEvent::Kind::Claim: s = "claim"; break;
    case BusEvent::Kind::Release: s = "release"; break;
    case BusEvent::Kind::WriteProtect: s = e.value != 0 ? "wp set" : "wp released"; break;
    case BusEvent::Kind::Delay: s = "delay " + std::to_string(e.value); break;
    case BusEvent::Kind::Frame: {
      s = "frame";
      if (e.delayBeforeUs != 0) s += " (after " + std::to_string(e.delayBeforeUs) + " us)";
      // A long frame, such as a 132-byte read, shows its first 8 bytes and then "... (132 bytes)".
      const std::size_t shown = std::min<std::size_t>(e.bytes.size(), 8);
      for (std::size_t i = 0; i < shown; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", e.bytes[i]);
        s += hex;
      }
      if (e.bytes.size() > shown) s += " ... (" + std::to_string(e.bytes.size()) + " bytes)";
      if (e.delayInsideUs != 0) s += " (" + std::to_string(e.delayInsideUs) + " us inside)";
      break;
    }
  }
  if (e.count > 1) s += " x" + std::to_string(e.count);
  return s;
}

// last_, the responder, recording_ and keepEdges survive a reset, so the next write is still
// compared with the register's real previous value.
void BusRecorder::reset() {
  events_.clear();
  edgeLevels.clear();
  risingEdges = 0;
  inFrame_ = false;
  bitInByte_ = 0;
  shift_ = 0;
  dataIn_ = true;
  pendingDelayUs_ = 0;
}

void BusRecorder::spiWritten(std::uint32_t value) {
  const std::uint32_t prev = last_;
  last_ = value;
  const bool wasEnabled = (prev & kSpiEnable) != 0;
  const bool enabled = (value & kSpiEnable) != 0;
  // The checks run in this order (claim, select, clock, deselect, release), so a single write that
  // changes several lines yields its events in bus order.
  if (!wasEnabled && enabled) push({BusEvent::Kind::Claim});

  const bool wasSelected = selectedBy(prev);
  const bool selected = selectedBy(value);
  if (!wasSelected && selected) {
    inFrame_ = true;
    frame_ = BusEvent{BusEvent::Kind::Frame};
    frame_.delayBeforeUs = pendingDelayUs_;
    pendingDelayUs_ = 0;
    bitInByte_ = 0;
    shift_ = 0;
  }
  if ((prev & kSpiClock) == 0 && (value & kSpiClock) != 0) {
    const bool level = (value & kSpiDataOut) != 0;
    ++risingEdges;
    if (keepEdges) edgeLevels.push_back(level);
    if (selected) {
      // The reply for a byte slot is fixed at its first bit, from the bytes completed so far. For
      // example, after 03 and three address bytes the responder sees 4 bytes and returns the data
      // byte. Without a responder the part answers 0xFF.
      if (bitInByte_ == 0) reply_ = responder_ ? responder_(frame_.bytes) : std::uint8_t{0xFF};
      // Bits go out most significant first: bit slot 0 presents bit 7 of the reply.
      dataIn_ = ((reply_ >> (7 - bitInByte_)) & 1) != 0;
      // Data-out is sampled on the rising edge. The levels 0,0,0,0,0,1,0,1 assemble 0x05.
      // Incomplete trailing bits never reach frame_.bytes.
      shift_ = static_cast<std::uint8_t>(shift_ << 1 | (level ? 1 : 0));
      if (++bitInByte_ == 8) {
        frame_.bytes.push_back(shift_);
        bitInByte_ = 0;
        shift_ = 0;
      }
    }
  }
  if (wasSelected && !selected) {
    inFrame_ = false;
    // Data-in idles high once the part is deselected.
    dataIn_ = true;
    push(std::move(frame_));
  }
  if (wasEnabled && !enabled) push({BusEvent::Kind::Release});
}

void BusRecorder::wpWritten(std::uint32_t value) {
  BusEvent e{BusEvent::Kind::WriteProtect};
  // WP counts as released only when both bits of kWpRelease are set. 0x8000 alone still records
  // "set".
  e.value = (value & kWpRelease) == kWpRelease ? 0 : 1;
  push(std::move(e));
}

void BusRecorder::delayed(std::uint32_t us) {
  // A delay while selected belongs to the frame itself. Otherwise it waits in pendingDelayUs_, and
  // the next frame takes it as delayBeforeUs.
  if (inFrame_) {
    frame_.delayInsideUs += us;
  } else {
    pendingDelayUs_ += us;
  }
}

void BusRecorder::push(BusEvent e) {
  // Before any non-frame event, a held delay becomes its own Delay event. It is zeroed first, so
  // the recursive push does not repeat this step.
  if (pendingDelayUs_ != 0 && e.kind != BusEvent::Kind::Frame) {
    BusEvent d{BusEvent::Kind::Delay};
    d.value = pendingDelayUs_;
    pendingDelayUs_ = 0;
    push(std::move(d));
  }
  // While not recording, events and held delays are dropped, but edge counting above still runs.
  if (!recording_) return;
  // A million identical status polls become a single event with count 1000000.
  if (!events_.empty() && events_.back().sameAs(e)) {
    events_.back().count += e.count;
    return;
  }
  events_.push_back(std::move(e));
}

std::vector<std::vector<std::uint8_t>> BusRecorder::frames() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (const BusEvent& e : events_) {
    if (e.kind != BusEvent::Kind::Frame) continue;
    // Counted events expand back into one entry per occurrence.
    for (std::uint64_t i = 0; i < e.count; ++i) out.push_back(e.bytes);
  }
  return out;
}

std::size_t BusRecorder::find(std::size_t from, const std::function<bool(const BusEvent&)>& pred) const {
  for (std::size_t i = from; i < events_.size(); ++i) {
    if (pred(events_[i])) return i;
  }
  return npos;
}

std::size_t BusRecorder::findFrame(std::size_t from, std::span<const std::uint8_t> prefix) const {
  return find(from, [&](const BusEvent& e) { return e.kind == BusEvent::Kind::Frame && startsWith(e.bytes, prefix); });
}

std::uint64_t BusRecorder::countFrames(std::span<const std::uint8_t> prefix) const {
  std::uint64_t n = 0;
  for (const BusEvent& e : events_) {
    if (e.kind == BusEvent::Kind::Frame && startsWith(e.bytes, prefix)) n += e.count;
  }
  return n;
}

std::string BusRecorder::dump(std::size_t maxEvents) const {
  std::string s;
  for (std::size_t i = 0; i < events_.size() && i < maxEvents; ++i) s += std::to_string(i) + ": " + describe(events_[i]) + "\n";
  // When the list is cut short, the total event count is appended.
  if (events_.size() > maxEvents) s += "... " + std::to_string(events_.size()) + " events\n";
  return s;
}

}  // namespace tvk::ee::test
