// Shared fixture of the virtual machine tests: a temporary folder for the
// machine file and its images, a machine installed behind the operations,
// and a hardware table bound to them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine.h"
#include "ops.h"
#include "spi_master.h"

namespace tvk::sim::test {

namespace fs = std::filesystem;

inline constexpr PciLocation kBoard = 0x100;   // bus 1, device 0
inline constexpr PciLocation kBoard2 = 0x200;  // bus 2, device 0

// 131072 bytes with no two neighbouring pages alike.
inline std::vector<std::uint8_t> patternImage(unsigned seed = 0) {
  std::vector<std::uint8_t> image(kFlashSize);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8) + seed);
  return image;
}

inline std::vector<std::uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// A machine file with one board of `part` at bus 1, device 0, whose image is
// board.bin; `extra` adds fields to the board (starting with a comma).
inline std::string oneBoard(const std::string& part, const std::string& extra = "") {
  return R"({"boards": [{"bus": 1, "device": 0, "deviceId": "0x0C10", "flash": ")" + part +
         R"(", "image": "board.bin")" + extra + "}]}";
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("tvksim-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    installMachine(nullptr);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path path(const std::string& name) const { return dir_ / name; }
  fs::path machineFile() const { return path("machine.json"); }

  // Writes the machine file and board.bin with `image`, loads the machine
  // and installs it behind the operations (the previous one is dropped first,
  // so its write-back cannot overwrite the new files).
  Machine& load(const std::string& json, const std::vector<std::uint8_t>& image = patternImage()) {
    installMachine(nullptr);
    writeFile(path("board.bin"), image);
    writeFile(machineFile(), json);
    return reload();
  }
  // Loads the machine file as it is on disk, images included.
  Machine& reload() {
    installMachine(nullptr);
    std::string error;
    std::unique_ptr<Machine> m = Machine::load(machineFile(), error);
    if (m == nullptr) throw std::runtime_error(error);
    Machine& result = *m;
    installMachine(std::move(m));
    return result;
  }
  // Loads a machine file that must be refused; returns the message.
  std::string refusal(const std::string& json) {
    writeFile(machineFile(), json);
    std::string error;
    EXPECT_EQ(Machine::load(machineFile(), error), nullptr);
    return error;
  }

  std::uint32_t cfg32(PciLocation location, std::uint32_t offset) {
    std::uint32_t v = 0x12345678;
    hw.csReadDword(location, offset, &v);
    return v;
  }
  // Maps the board's register window as the product does: base from the
  // window BAR with its low 13 bits cleared, 0x1FFF bytes.
  hw::HwLinear map(PciLocation location = kBoard, std::uint32_t windowBar = 0x14) {
    return hw.memMap(cfg32(location, windowBar) & ~0x1FFFu, 0x1FFF);
  }
  testing::SpiMaster spi(hw::HwLinear window) { return testing::SpiMaster(hw, window); }
  // Maps the board and claims its bus.
  testing::SpiMaster claimed(PciLocation location = kBoard) {
    testing::SpiMaster s = spi(map(location));
    EXPECT_TRUE(s.begin());
    return s;
  }

  hw::HwAccess hw = simTable();

 private:
  fs::path dir_;
};

}  // namespace tvk::sim::test
