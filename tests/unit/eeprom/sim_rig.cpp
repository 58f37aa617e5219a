/*
 * Runs the flash code against the simulated machine, with a tap on the register window. SetUp
 * makes a scratch directory and copies the simulator's table into the process-wide hw::hw. It
 * swaps the register read, register write and delay entries for taps that report to the rig's
 * BusRecorder and then pass each call to sim::ops. load writes the image and a one-board
 * machine.json there, installs the machine and clears the recorder; the accessors then read that
 * machine for kBoard. The taps keep their state at file scope, which SetUp resets and TearDown
 * clears.
 */
#include "bus_literals.h"
#include "sim_rig.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "eeprom_internal.h"
#include "ops.h"

namespace tvk::ee::test {

namespace fs = std::filesystem;

namespace {

// The tap between the layer and the virtual machine.
BusRecorder* tapBus = nullptr;
// When true, every SPI_CTL value read through the tap shows kSpiEnable set; the machine's own
// register is left as it is.
bool tapHeld = false;
// Counts the SPI_CTL writes since the last SetUp; spiWrites returns it.
std::uint64_t tapSpiWrites = 0;

std::int32_t tapRead(hw::HwLinear base, std::uint32_t offset, std::uint32_t* out) {
  const std::int32_t r = sim::ops::memReadDword(base, offset, out);
  if (offset == kSpiCtl && tapHeld) *out |= kSpiEnable;
  return r;
}

// Each write is reported through tapBus before it is passed on, so SetUp must have set tapBus
// first; the machine gets every write unchanged.
std::int32_t tapWrite(hw::HwLinear base, std::uint32_t offset, std::uint32_t value) {
  if (offset == kSpiCtl) {
    ++tapSpiWrites;
    tapBus->spiWritten(value);
  } else if (offset == kWpCtl) {
    tapBus->wpWritten(value);
  }
  return sim::ops::memWriteDword(base, offset, value);
}

std::int32_t tapDelay(std::uint32_t us) {
  tapBus->delayed(us);
  return sim::ops::tmDelay(us);
}

}  // namespace

// The same seed gives the same image: each byte is the low eight bits of one mt19937 output, taken
// in order.
std::vector<std::uint8_t> randomImage(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> image(kPartSize);
  for (std::uint8_t& b : image) b = static_cast<std::uint8_t>(random());
  return image;
}

void SimRig::SetUp() {
  std::random_device random;
  dir_ = fs::temp_directory_path() / ("tvkee-" + std::to_string(random()) + std::to_string(random()));
  fs::create_directories(dir_);
  // The machine's table is copied in whole and only the three tapped entries are replaced; the
  // held flag and the write count are reset so nothing carries over from the test before.
  hw::hw = sim::simTable();
  hw::hw.memReadDword = tapRead;
  hw::hw.memWriteDword = tapWrite;
  hw::hw.tmDelay = tapDelay;
  tapBus = &bus;
  tapHeld = false;
  tapSpiWrites = 0;
}

void SimRig::TearDown() {
  hw::hwUnbind();
  sim::installMachine(nullptr);
  tapBus = nullptr;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// Any earlier machine is dropped before its image file is rewritten. The id is printed as 0x and
// four hex digits, six characters plus the terminator in eight bytes. `extra` lands inside the
// board object, after the image field. The reference is taken before the move, which keeps the
// object where it is, and the recorder is cleared so loading leaves no events.
sim::Machine& SimRig::load(const std::string& part, const std::string& extra, const std::vector<std::uint8_t>& image) {
  sim::installMachine(nullptr);
  std::ofstream(imagePath(), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  char deviceId[8];
  std::snprintf(deviceId, sizeof deviceId, "0x%04X", unsigned{config::TVK_DEVID_CORVALIN_1});
  const std::string json = std::string(R"({"boards": [{"bus": 1, "device": 0, "deviceId": ")") + deviceId +
                           R"(", "flash": ")" + part + R"(", "image": "board.bin")" + extra + "}]}";
  std::ofstream(dir_ / "machine.json") << json;
  std::string error;
  std::unique_ptr<sim::Machine> m = sim::Machine::load(dir_ / "machine.json", error);
  if (m == nullptr) throw std::runtime_error(error);
  sim::Machine& result = *m;
  sim::installMachine(std::move(m));
  bus.reset();
  return result;
}

std::vector<std::uint8_t> SimRig::imageFile() const {
  std::ifstream in(imagePath(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Needs a machine installed by load; it reads kBoard's flash as the model holds it now, not the
// image file.
std::vector<std::uint8_t> SimRig::flashContent() {
  const auto content = sim::installedMachine()->board(kBoard)->flash().content();
  return {content.begin(), content.end()};
}

std::uint8_t SimRig::flashStatus() { return sim::installedMachine()->board(kBoard)->flash().status(); }

bool SimRig::writeProtectActive() { return sim::installedMachine()->board(kBoard)->flash().writeProtectActive(); }

// v starts at 0, so a read that stores nothing gives 0.
std::uint16_t SimRig::command() {
  std::uint16_t v = 0;
  hw::hw.csReadWord(kBoard, kCfgCommand, &v);
  return v;
}

TvkSimStats SimRig::stats() {
  TvkSimStats s{};
  sim::simStats(kBoard, &s);
  return s;
}

std::uint64_t SimRig::spiWrites() const { return tapSpiWrites; }

void SimRig::holdBus(bool held) { tapHeld = held; }

}  // namespace tvk::ee::test
