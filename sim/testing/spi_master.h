// An SPI master for tests and benchmarks: drives a board's serial bus
// through a hardware table exactly as the line protocol says (one register
// read of SPI_CTL and one write of the changed value per line change; mode
// 0, most significant bit first), and builds the usual flash command frames
// on top. It is deliberately small and independent of the product's own
// flash code, so the model can be checked against hand-written frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "board.h"
#include "hwaccess.h"

namespace tvk::sim::testing {

class SpiMaster {
 public:
  SpiMaster(const hw::HwAccess& hw, hw::HwLinear window) : hw_(hw), window_(window) {}

  // Claims the bus: false, touching nothing, when its enable bit is already set.
  bool begin() {
    if ((readSpi() & kSpiBusEnable) != 0) return false;
    clear(kSpiClock);
    set(kSpiSelectInactive);
    set(kSpiBusEnable);
    return true;
  }
  void end() { clear(kSpiBusEnable); }
  void select() { clear(kSpiSelectInactive); }
  void deselect() { set(kSpiSelectInactive); }

  void writeByte(std::uint8_t byte) {
    for (int bit = 0; bit < 8; ++bit) {
      clear(kSpiClock);
      if ((byte & 0x80) != 0) {
        set(kSpiDataOut);
      } else {
        clear(kSpiDataOut);
      }
      set(kSpiClock);
      byte = static_cast<std::uint8_t>(byte << 1);
    }
    clear(kSpiClock);
  }
  std::uint8_t readByte() {
    std::uint8_t result = 0;
    for (int bit = 7; bit >= 0; --bit) {
      clear(kSpiClock);
      set(kSpiClock);
      if ((readSpi() & kSpiDataIn) != 0) result = static_cast<std::uint8_t>(result | 1 << bit);
    }
    clear(kSpiClock);
    return result;
  }

  // One frame on a claimed bus: select, send `out`, read `replies` bytes, deselect.
  std::vector<std::uint8_t> frame(std::span<const std::uint8_t> out, std::size_t replies = 0) {
    select();
    for (std::uint8_t b : out) writeByte(b);
    std::vector<std::uint8_t> in(replies);
    for (std::uint8_t& b : in) b = readByte();
    deselect();
    return in;
  }
  std::vector<std::uint8_t> frame(std::initializer_list<std::uint8_t> out, std::size_t replies = 0) {
    return frame(std::span<const std::uint8_t>(out.begin(), out.size()), replies);
  }
  std::uint8_t readStatus() { return frame({0x05}, 1)[0]; }

  // Polls the status register (command, `delayUs` of virtual time, status
  // byte) until the busy bit is clear; false when `maxPolls` ran out.
  bool waitReady(std::uint32_t delayUs, std::uint64_t maxPolls) {
    for (std::uint64_t n = 0; n < maxPolls; ++n) {
      select();
      writeByte(0x05);
      hw_.tmDelay(delayUs);
      const std::uint8_t status = readByte();
      deselect();
      if ((status & 1) == 0) return true;
    }
    return false;
  }

  // Whole operations, each claiming and releasing the bus.
  std::vector<std::uint8_t> read(std::uint32_t address, std::size_t length) {
    if (!begin()) return {};
    select();
    writeAddressed(0x03, address);
    std::vector<std::uint8_t> data(length);
    for (std::uint8_t& b : data) b = readByte();
    deselect();
    end();
    return data;
  }
  // Enable command (0x06, or 0x50 on the auto-address-increment part), then
  // the status write; returns the status read afterwards.
  std::uint8_t writeStatus(std::uint8_t enable, std::uint8_t value) {
    if (!begin()) return 0xFF;
    frame({enable});
    frame({0x01, value});
    waitReady(5, 2'000'000);
    const std::uint8_t status = readStatus();
    end();
    return status;
  }
  bool eraseChip(std::uint8_t opcode, std::uint64_t maxPolls = 1'000'000) {
    if (!begin()) return false;
    frame({0x06});
    frame({opcode});
    const bool done = waitReady(1000, maxPolls);
    end();
    return done;
  }
  // Page programming of `data` from address 0 (0x02, 256-byte pages).
  void programPages(std::span<const std::uint8_t> data) {
    for (std::size_t page = 0; page < data.size(); page += 256) {
      if (!begin()) continue;
      frame({0x06});
      select();
      writeAddressed(0x02, static_cast<std::uint32_t>(page));
      for (std::size_t i = page; i < page + 256 && i < data.size(); ++i) writeByte(data[i]);
      deselect();
      waitReady(5, 2'000'000);
      end();
    }
  }
  // Auto-address-increment programming of `data` from address 0 (0xAF, 0x04).
  void programAai(std::span<const std::uint8_t> data) {
    if (data.empty() || !begin()) return;
    frame({0x06});
    select();
    writeAddressed(0xAF, 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
      writeByte(data[i]);
      deselect();
      waitReady(5, 2'000'000);
      select();
      writeByte(i + 1 < data.size() ? 0xAF : 0x04);
    }
    deselect();
    end();
  }

  // Write-protect line control: protect clears both control bits of WP_CTL.
  void writeProtect(bool protect) {
    std::uint32_t v = 0;
    hw_.memReadDword(window_, kWpCtl, &v);
    hw_.memWriteDword(window_, kWpCtl, protect ? v & ~kWpLineInactive : v | kWpLineInactive);
  }

  std::uint32_t readSpi() {
    std::uint32_t v = 0;
    hw_.memReadDword(window_, kSpiCtl, &v);
    return v;
  }

 private:
  void writeAddressed(std::uint8_t opcode, std::uint32_t address) {
    writeByte(opcode);
    writeByte(static_cast<std::uint8_t>(address >> 16));
    writeByte(static_cast<std::uint8_t>(address >> 8));
    writeByte(static_cast<std::uint8_t>(address));
  }
  void set(std::uint32_t mask) { hw_.memWriteDword(window_, kSpiCtl, readSpi() | mask); }
  void clear(std::uint32_t mask) { hw_.memWriteDword(window_, kSpiCtl, readSpi() & ~mask); }

  const hw::HwAccess& hw_;
  hw::HwLinear window_;
};

}  // namespace tvk::sim::testing
