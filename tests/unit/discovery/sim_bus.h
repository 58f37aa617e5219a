// A simulated PCI bus behind the process's hardware table, described by a
// machine file text (boards without flash, bridges and other functions).
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "hwaccess.h"
#include "machine.h"
#include "ops.h"
#include "process.h"

namespace tvk::test {

class SimBus {
 public:
  explicit SimBus(const std::string& machineJson) {
    const std::string file = dir_ / "machine.json";
    std::ofstream(file) << machineJson;
    std::string error;
    auto machine = sim::Machine::load(file, error);
    if (machine == nullptr) throw std::runtime_error(error);
    sim::installMachine(std::move(machine));
    hw::hw = sim::simTable();
  }
  ~SimBus() {
    hw::hwUnbind();
    sim::installMachine(nullptr);
  }
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

 private:
  TempDir dir_;
};

// A board entry without a flash part.
inline std::string board(int bus, int device, const std::string& deviceId, const std::string& subsystem = "0x00017A11") {
  return R"({"bus": )" + std::to_string(bus) + R"(, "device": )" + std::to_string(device) + R"(, "deviceId": ")" +
         deviceId + R"(", "subsystem": ")" + subsystem + R"(", "flash": "none"})";
}

inline std::string bridge(int bus, int device, int secondary, int subordinate) {
  return R"({"bus": )" + std::to_string(bus) + R"(, "device": )" + std::to_string(device) +
         R"(, "secondary": )" + std::to_string(secondary) + R"(, "subordinate": )" + std::to_string(subordinate) + "}";
}

}  // namespace tvk::test
