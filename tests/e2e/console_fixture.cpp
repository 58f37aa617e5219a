/*
 * Builds the simulated machines and the expected console texts for the end-to-end tests. A test
 * first calls install() with its boards: each image is built by the image builder, written as
 * boardN.bin and kept in originals_, and the machine file ties these files and the bridges
 * together. run() then starts the utility in the test's folder, with the machine file and the
 * object and windows folders in its environment, and it records the date word just before and just
 * after the run, which stampedOnTheRunsDay checks later. The report helpers rebuild the exact text
 * the console prints from the same Board and ImageOptions values, so a test's expectations follow
 * the boards it installed.
 */
#include "console_fixture.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform.h"

namespace tvk::e2e {

namespace fs = std::filesystem;

std::string partDisplayName(const std::string& part) {
  // The names the serial EEPROM layer reports, keyed by the part names the machine files use. at()
  // throws for any other part.
  static const std::map<std::string, std::string> names = {{"AT25F1024", "ATMEL AT25F1024"},
                                                            {"PM25LV010", "PMC 25LV010"},
                                                            {"SST25VF010", "SST SST25VF010"},
                                                            {"SA25F010", "SAIFUN/SPANSION"}};
  return names.at(part);
}

Board corvalinBoard(unsigned bus, std::uint16_t subsystemId) {
  Board b;
  b.bus = bus;
  b.image.deviceId = config::TVK_DEVID_CORVALIN_1;
  b.image.productId = "R20";
  b.image.versionMajor = 1;
  b.image.versionMinor = 2;
  b.image.versionBuild = 3;
  b.image.versionLabel = "STD";
  // The serial number carries the bus number, so boards on different buses can be told apart in
  // reports.
  b.image.serialNumber = "CV-" + std::to_string(bus) + "-0001";
  b.image.programCounter = 7;
  // The upper 16 bits hold the subsystem ID and the lower 16 bits the vendor ID. The default ID of
  // 1 gives 0x0001 followed by the vendor.
  b.image.subsystemWord = (std::uint32_t{subsystemId} << 16) | config::TVK_PCI_VENDOR_ID;
  return b;
}

Board elmiraBoard(unsigned bus, unsigned device, bool firstChip) {
  Board b;
  b.bus = bus;
  b.device = device;
  b.image.deviceId = config::TVK_DEVID_ELMIRA_1;
  b.image.productId = "R60";
  b.image.versionMajor = 2;
  b.image.versionMinor = 1;
  b.image.versionBuild = 5;
  b.image.versionLabel = "MED";
  b.image.serialNumber = "EL-" + std::to_string(bus) + std::string(firstChip ? "A" : "B");
  // Strap 0 bit 0 marks the first chip. Only the second chip gets the zero signature.
  b.image.strap0 = firstChip ? 1u : 0u;
  b.image.zeroSignature = !firstChip;
  return b;
}

ImageOptions newerBiosFile(const Board& board) {
  ImageOptions file = board.image;
  // Raises the minor version by one and zeroes the build. Resetting the optional fields leaves the
  // tail block and the calibration structure out of the file.
  file.versionMinor = static_cast<std::uint8_t>(file.versionMinor + 1);
  file.versionBuild = 0;
  file.serialNumber = "FILE-0001";
  file.programCounter = 20;
  file.strap0.reset();
  file.strap1.reset();
  file.subsystemWord.reset();
  file.mcs.reset();
  return file;
}

// Each entry is {bus, device, secondary, subordinate}. Bus 0 reaches buses 1 to 4, bus 1 reaches 2
// to 4, and the two bridges on bus 2 reach bus 3 and bus 4 alone.
std::vector<Bridge> dualChipBridges() { return {{0, 1, 1, 4}, {1, 0, 2, 4}, {2, 1, 3, 3}, {2, 2, 4, 4}}; }

// Decodes the location as bus in bits 8 to 15, device in bits 3 to 7 and function in bits 0 to 2.
// For example, 0x100 prints Bus: 1 Device: 0 Function: 0. The size line is always 128 KBytes.
std::string boardReport(const Shown& s) {
  std::ostringstream o;
  o << "Graphics card information\n"
    << "\tModel:\t\t" << s.model << "\n"
    << "\tSerial Number:\t" << s.serial << "\n"
    << "\tPCI location:\tBus: " << ((s.location >> 8) & 0xFF) << " Device: " << ((s.location >> 3) & 0x1F)
    << " Function: " << (s.location & 7) << "\n"
    << "\tGraphics BIOS:\tVersion: " << s.version << "\n"
    << "\t\t\tProduct ID: " << s.productId << "\n"
    << "\tSerial EEPROM:\tType: " << s.part << "\n"
    << "\t\t\tSize: 128 KBytes\n\n";
  return o.str();
}

namespace {
// Example: version 1.2, build 3, label STD gives "1.2 - 3 STD".
std::string versionText(const ImageOptions& o) {
  return std::to_string(o.versionMajor) + "." + std::to_string(o.versionMinor) + " - " +
         std::to_string(o.versionBuild) + " " + o.versionLabel;
}
}  // namespace

Shown shownFor(const Board& board, const std::string& part) {
  Shown s;
  s.serial = board.image.serialNumber;
  s.location = board.location();
  s.version = versionText(board.image);
  s.productId = board.image.productId;
  s.part = partDisplayName(part);
  return s;
}

std::string fileReport(const ImageOptions& file) {
  return "Tarvik BIOS file information\n\tVersion:\t" + versionText(file) + "\n\tProduct ID:\t" + file.productId +
         "\n\n";
}

std::string programmingDots(int dots) { return std::string(static_cast<std::size_t>(dots), '.') + "\n\n"; }

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Each search resumes after the previous match, so count("aaaa", "aa") finds offsets 0 and 2 and
  // returns 2.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

namespace {
// The PINS offset an ImageOptions has by default. The pins helpers below assume the image was
// built with it.
const std::size_t kPinsAt = ImageOptions{}.pinsOffset;
}

std::string pinsSerial(const Bytes& image, std::uint16_t deviceId) {
  const std::size_t at = kPinsAt + imagebuilder::pinsFieldOffsets(deviceId).serialNumber;
  std::string serial;
  // Stops at the first zero byte or at the field size. at() throws if the field runs past the
  // image.
  for (std::size_t i = 0; i < imagebuilder::kSerialFieldSize && image.at(at + i) != 0; ++i)
    serial += static_cast<char>(image[at + i]);
  return serial;
}

std::uint16_t pinsWord(const Bytes& image, std::size_t offset) {
  // Little-endian: the byte at the offset is the low byte.
  return static_cast<std::uint16_t>(image.at(kPinsAt + offset) | image.at(kPinsAt + offset + 1) << 8);
}

std::uint8_t pinsByte(const Bytes& image, std::size_t offset) { return image.at(kPinsAt + offset); }

std::uint16_t todaysDateWord() {
  const std::time_t now = std::time(nullptr);
  const std::tm* t = std::localtime(&now);
  // Years since 2000 go in bits 9 and up, the month (1 to 12) in bits 5 to 8, and the day in bits
  // 0 to 4, all from local time.
  return static_cast<std::uint16_t>(((t->tm_year + 1900 - 2000) << 9) | ((t->tm_mon + 1) << 5) | t->tm_mday);
}

namespace {
// The date words when the last run started and ended (they differ only for a
// run across midnight).
std::uint16_t runStartDate = 0;
std::uint16_t runEndDate = 0;
}  // namespace

// Either date is accepted, so a run that crosses midnight still matches.
bool stampedOnTheRunsDay(std::uint16_t dateWord) { return dateWord == runStartDate || dateWord == runEndDate; }

void ConsoleTest::SetUp() {
  // run() points TVK_OBJECT_DIR and TVK_WINDOWS_DIR at these folders, so they must exist before
  // the first run.
  fs::create_directories(dir_ / "objects");
  fs::create_directories(dir_ / "windows");
}

void ConsoleTest::install(std::vector<Board> boards, const std::vector<Bridge>& bridges) {
  boards_ = std::move(boards);
  originals_.clear();
  std::ostringstream json;
  json << "{\n  \"boards\": [\n";
  for (std::size_t i = 0; i < boards_.size(); ++i) {
    Board& b = boards_[i];
    // A board with no part of its own takes the part the test is running on.
    if (b.flash.empty()) b.flash = part();
    const imagebuilder::BuildResult built = imagebuilder::buildImage(b.image);
    // On a build failure the assertion returns before machine.json is written.
    ASSERT_TRUE(built.ok()) << built.error;
    const std::string file = "board" + std::to_string(i) + ".bin";
    writeBytes(file, built.image);
    // Kept so tests can compare the image file after a run with what was installed.
    originals_.push_back(built.image);
    // The subsystem in the machine file is the image's subsystem word, or the builder's default
    // when the image has none.
    json << "    {\"bus\": " << b.bus << ", \"device\": " << b.device << ", \"deviceId\": " << b.image.deviceId
         << ", \"subsystem\": " << b.subsystem() << ", \"flash\": \"" << b.flash << "\", \"image\": \"" << file
         << "\", \"faults\": " << b.faults << "}" << (i + 1 < boards_.size() ? "," : "") << "\n";
  }
  json << "  ],\n  \"bridges\": [\n";
  for (std::size_t i = 0; i < bridges.size(); ++i) {
    const Bridge& r = bridges[i];
    json << "    {\"bus\": " << r.bus << ", \"device\": " << r.device << ", \"secondary\": " << r.secondary
         << ", \"subordinate\": " << r.subordinate << "}" << (i + 1 < bridges.size() ? "," : "") << "\n";
  }
  json << "  ]\n}\n";
  writeText("machine.json", json.str());
}

Bytes ConsoleTest::image(std::size_t i) const { return readBytes("board" + std::to_string(i) + ".bin"); }

Bytes ConsoleTest::writeBiosFile(const std::string& name, ImageOptions options) {
  options.size = imagebuilder::ImageSize::BiosFile64K;
  // A BIOS file has no tail block: no straps, no subsystem word.
  options.strap0.reset();
  options.strap1.reset();
  options.subsystemWord.reset();
  const imagebuilder::BuildResult built = imagebuilder::buildImage(options);
  EXPECT_TRUE(built.ok()) << built.error;
  writeBytes(name, built.image);
  return built.image;
}

RunResult ConsoleTest::run(const std::string& line) const { return run(line, test::RunOptions{}); }

RunResult ConsoleTest::run(const std::string& line, test::RunOptions options,
                           const std::vector<std::string>& wrapper) const {
  options.workingDirectory = dir_.path();
  options.environment.emplace(platform::kSimMachineVariable, dir_ / "machine.json");
  options.environment.emplace("TVK_OBJECT_DIR", dir_ / "objects");
  options.environment.emplace("TVK_WINDOWS_DIR", dir_ / "windows");
  const std::string quellar = test::binaryDirectory() + "/quellar";
  // The wrapper's first word is the program to start, and its remaining words come before the
  // utility and the line.
  std::vector<std::string> args(wrapper.empty() ? wrapper.begin() : wrapper.begin() + 1, wrapper.end());
  args.push_back(quellar);
  args.push_back(line);
  // Date words taken on both sides of the run, for stampedOnTheRunsDay.
  runStartDate = todaysDateWord();
  RunResult result = wrapper.empty() ? test::runProgram(quellar, {line}, options)
                                     : test::runProgram(wrapper.front(), args, options);
  runEndDate = todaysDateWord();
  return result;
}

void ConsoleTest::writeText(const std::string& name, const std::string& text) const {
  std::ofstream(dir_ / name, std::ios::binary) << text;
}

void ConsoleTest::writeBytes(const std::string& name, const Bytes& bytes) const {
  std::ofstream(dir_ / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ConsoleTest::readText(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ConsoleTest::readBytes(const std::string& name) const {
  const std::string text = readText(name);
  return Bytes(text.begin(), text.end());
}

bool ConsoleTest::exists(const std::string& name) const {
  std::error_code ignored;
  // symlink_status counts a link as existing even when its target is missing.
  return fs::exists(fs::symlink_status(dir_ / name, ignored));
}

}  // namespace tvk::e2e
