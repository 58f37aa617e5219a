// The console of the real utility on simulated machines built for each test
// in a temporary folder: boards with images from the image builder, bridges,
// the machine file, and the texts the console is expected to print.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_builder.h"
#include "process.h"
#include "tvk_config.h"

namespace tvk::e2e {

using Bytes = std::vector<std::uint8_t>;
using imagebuilder::ImageOptions;
using test::RunResult;

// The four flash parts, as machine files name them.
inline const std::vector<std::string> kFlashParts = {"AT25F1024", "PM25LV010", "SST25VF010", "SA25F010"};

// The name the serial EEPROM layer reports for a part.
std::string partDisplayName(const std::string& part);

struct Board {
  unsigned bus = 1;
  unsigned device = 0;
  std::string flash;  // empty: the test's part
  std::string faults = "{}";
  ImageOptions image;  // the flash content; its subsystem word is also the PCI subsystem dword
  std::uint32_t location() const { return ((bus << 5) | device) << 3; }
  std::uint32_t subsystem() const { return image.subsystemWord.value_or(imagebuilder::kDefaultSubsystemWord); }
};

struct Bridge {
  unsigned bus, device, secondary, subordinate;
};

// A Corvalin-group board on `bus` with its own serial number and subsystem ID.
Board corvalinBoard(unsigned bus, std::uint16_t subsystemId = 1);
// An Elmira chip; strap 0 bit 0 set marks the first chip of a dual-chip board.
Board elmiraBoard(unsigned bus, unsigned device, bool firstChip);
// A newer BIOS file for `board`: the next minor version, build 0, its own
// serial number and counter, no tail block, no calibration structure.
ImageOptions newerBiosFile(const Board& board);
// The chips of a dual-chip board on buses 3 and 4, each behind its own bridge
// on bus 2, both behind a bridge on bus 1 under a bridge on bus 0.
std::vector<Bridge> dualChipBridges();

// Texts the console prints.
inline constexpr const char* kBanner =
    "Tarvik BIOS Update Utility - Version 1.98\n"
    "Copyright (C) 2026 Tarvik Graphics. All rights reserved.\n\n";
inline constexpr const char* kPrompt = "Press any key to end this program . . .";
inline constexpr const char* kInitDatWarning =
    "WARNING! The 'init.dat' file containing device names couldn't be\n"
    "opened. As a result the name of your Tarvik product couldn't be\n"
    "determined but this program will otherwise continue normally.\n\n";
inline constexpr const char* kInvalidLine = "ERROR! Invalid command line.\n\n";
inline constexpr const char* kProgramWarning =
    "WARNING! Don't restart or turn off your computer while\n"
    "         the BIOS of your Tarvik graphics hardware is\n"
    "         being updated.\n\n";
inline constexpr const char* kProgramSuccess =
    "SUCCESS! Programming of Tarvik BIOS is completed.\n\n"
    "For changes to take effect, your computer must be restarted.\n"
    "Before your computer is restarted, close all programs and\n"
    "remove any disk from your disk drives.\n\n";
inline constexpr const char* kDefaultModel = "Tarvik Graphics Card";

// What the board information report shows.
struct Shown {
  std::string model = kDefaultModel;
  std::string serial;
  std::uint32_t location = 0;
  std::string version;  // "1.2 - 3 STD"
  std::string productId;
  std::string part;  // display name
};
std::string boardReport(const Shown& shown);
// The report of a board as built (the version label, serial number and
// product ID of its image).
Shown shownFor(const Board& board, const std::string& part);
std::string fileReport(const ImageOptions& file);
// The progress of one full programming: the dots and two line feeds.
std::string programmingDots(int dots = 46);

// Number of non-overlapping occurrences.
std::size_t count(const std::string& text, const std::string& part);

// Bytes of the image builder's layout (PINS at its default offset).
std::string pinsSerial(const Bytes& image, std::uint16_t deviceId);
std::uint16_t pinsWord(const Bytes& image, std::size_t offset);
std::uint8_t pinsByte(const Bytes& image, std::size_t offset);
// The programming date word of today, as the utility stamps it.
std::uint16_t todaysDateWord();
// Whether a programming stamp holds the date of the day of the last run.
bool stampedOnTheRunsDay(std::uint16_t dateWord);

class ConsoleTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;

  const std::string& part() const { return GetParam(); }
  // Builds the boards' images and writes the machine file.
  void install(std::vector<Board> boards, const std::vector<Bridge>& bridges = {});
  const Board& board(std::size_t i) const { return boards_.at(i); }
  // A board's flash content as built, and as the image file holds it now.
  const Bytes& original(std::size_t i) const { return originals_.at(i); }
  Bytes image(std::size_t i) const;

  // Builds a 64 KB BIOS file into the test's folder.
  Bytes writeBiosFile(const std::string& name, ImageOptions options);

  // Runs the utility in the test's folder with `line` as its command line.
  RunResult run(const std::string& line) const;
  // The same with more options (the fixture's variables are set unless
  // `options` sets them), started through `wrapper` when one is given: the
  // wrapper's words come first, then the utility and the line.
  RunResult run(const std::string& line, test::RunOptions options,
                const std::vector<std::string>& wrapper = {}) const;

  std::string path(const std::string& name) const { return dir_ / name; }
  void writeText(const std::string& name, const std::string& text) const;
  void writeBytes(const std::string& name, const Bytes& bytes) const;
  std::string readText(const std::string& name) const;
  Bytes readBytes(const std::string& name) const;
  bool exists(const std::string& name) const;

  Shown shown(std::size_t i) const { return shownFor(board(i), part()); }

 private:
  test::TempDir dir_;
  std::vector<Board> boards_;
  std::vector<Bytes> originals_;
};

// Every console test runs on each of the four flash parts.
#define TVK_ON_EVERY_FLASH_PART(suite)                                       \
  INSTANTIATE_TEST_SUITE_P(FlashParts, suite, ::testing::ValuesIn(kFlashParts), \
                           [](const ::testing::TestParamInfo<std::string>& p) { return p.param; })

}  // namespace tvk::e2e
