// A simulated machine with one board at bus 1, device 0 (PCI location 0x100)
// in a temporary folder, installed behind the operations and the process's
// hardware table for the lifetime of the object. For benchmarks and tests
// that need a board and nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine.h"
#include "ops.h"

namespace tvk::sim::testing {

class OneBoardMachine {
 public:
  // `image` is the flash content; `extraFields` adds board fields (starting
  // with a comma).
  OneBoardMachine(const std::string& part, const std::vector<std::uint8_t>& image, std::uint16_t deviceId,
                  const std::string& extraFields = "") {
    dir_ = std::filesystem::temp_directory_path() / ("tvk-board-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "board.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::ofstream(dir_ / "machine.json") << R"({"boards": [{"bus": 1, "device": 0, "deviceId": )" << deviceId
                                         << R"(, "flash": ")" << part << R"(", "image": "board.bin")" << extraFields
                                         << "}]}";
    std::string error;
    std::unique_ptr<Machine> machine = Machine::load(dir_ / "machine.json", error);
    if (machine == nullptr) throw std::runtime_error(error);
    installMachine(std::move(machine));
    hw::hw = simTable();
  }
  ~OneBoardMachine() {
    hw::hwUnbind();
    installMachine(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  OneBoardMachine(const OneBoardMachine&) = delete;
  OneBoardMachine& operator=(const OneBoardMachine&) = delete;

  // Counters of the whole machine.
  static TvkSimStats stats() {
    TvkSimStats s{};
    simStats(TVK_SIM_ALL_LOCATIONS, &s);
    return s;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tvk::sim::testing
