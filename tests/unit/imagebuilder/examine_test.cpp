// tvkimage info and check: what they read out of BIOS files and flash
// backups, built whole or damaged on purpose, and how they fail.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image_builder.h"
#include "image_reader.h"
#include "tool.h"
#include "tool_fixture.h"
#include "tvk_config.h"

namespace {

namespace ib = tvk::imagebuilder;
using namespace tvk::imagetest;
using tvk::imagetool::kExitFailure;
using tvk::imagetool::kExitOk;
using tvk::imagetool::kExitUsage;

// kFlash is the whole flash image. kPcir and kPins are where built images put the PCI data
// structure and the PINS. kMcs is 112 blocks of 512, that is 57344 or 0xE000, right after the ROM,
// where the report finds the MCS.
constexpr std::size_t kFlash = 131072;
constexpr std::size_t kPcir = 0x80;
constexpr std::size_t kPins = 0x7800;
constexpr std::size_t kMcs = 112 * 512;

// EXPECT, not ASSERT: a failed build is reported and the test goes on with the image returned.
Bytes build(ib::ImageOptions options) {
  ib::BuildResult built = ib::buildImage(options);
  EXPECT_TRUE(built.ok()) << built.error;
  return built.image;
}

// Default options, but sized as a 65536-byte BIOS file instead of a flash image.
ib::ImageOptions file64k() {
  ib::ImageOptions o;
  o.size = ib::ImageSize::BiosFile64K;
  return o;
}

// Little-endian; at() throws rather than writing past the image.
void put16(Bytes& image, std::size_t at, std::uint16_t value) {
  image.at(at) = static_cast<std::uint8_t>(value);
  image.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Makes the ROM sum to 0 again after a change inside it.
void fixRom(Bytes& image) {
  // Byte 2 counts 512-byte blocks, and the last ROM byte takes the correction: 112 blocks give
  // 57344 bytes, so byte 57343 is adjusted.
  const std::size_t length = image[2] * 512u;
  ib::fixChecksum(std::span(image).first(length), length - 1);
}

// Makes the PINS sum to 0 again after a change inside it.
void fixPins(Bytes& image) {
  // The word at 0x7FFC points to the PINS, whose bytes 2 and 4 hold its length and version. The
  // version picks the checksum byte: 10 for version 2050, and 511 for the default images in the
  // reports below.
  const std::size_t at = le16(image, 0x7FFC);
  ib::fixChecksum(std::span(image).subspan(at, le16(image, at + 2)), ib::pinsChecksumOffset(le16(image, at + 4)));
}

// The "Key: value" lines of an info report.
std::map<std::string, std::string> parseReport(const std::string& text) {
  // Splits on newlines. The last line may lack one, because npos as a length takes the rest. A
  // line without ": " fails the test and is skipped, and a repeated key fails and overwrites the
  // earlier value.
  std::map<std::string, std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    const std::size_t colon = line.find(": ");
    EXPECT_NE(colon, std::string::npos) << "not a Key: value line: " << line;
    if (colon != std::string::npos) {
      EXPECT_EQ(lines.count(line.substr(0, colon)), 0u) << "key given twice: " << line;
      lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

using Expected = std::vector<std::pair<std::string, std::string>>;

class Inspect : public Tool {
 protected:
  // Writes the image, runs info, requires exit 0 and an empty error stream, and parses the
  // standard output.
  std::map<std::string, std::string> info(const Bytes& image) {
    const std::string file = write("image.bin", image);
    EXPECT_EQ(run({"info", file}), kExitOk) << err_.str();
    EXPECT_EQ(err_.str(), "");
    return parseReport(out_.str());
  }

  // Only the listed keys are checked; other report lines are ignored.
  void expectInfo(const Bytes& image, const Expected& expected) {
    const auto report = info(image);
    for (const auto& [key, value] : expected) {
      const auto found = report.find(key);
      if (found == report.end()) {
        ADD_FAILURE() << "no line " << key << " in\n" << out_.str();
      } else {
        EXPECT_EQ(found->second, value) << key;
      }
    }
  }
};

// Sets every option the report shows, so each line is checked against a known input.
TEST_F(Inspect, InfoShowsEverythingAFlashImageHolds) {
  ib::ImageOptions o;
  o.deviceId = tvk::config::TVK_DEVID_ELMIRA_2;
  o.versionMajor = 2;
  o.versionMinor = 1;
  o.versionBuild = 5;
  o.versionLabel = "B02";
  o.productId = "R60";
  o.serialNumber = "EL-77";
  // (1000 << 4) | 3 is 16003, or 0x3E83, which the report shows as number 1000, revision 3.
  o.pcbInfo = (1000 << 4) | 3;
  o.programDate = 0x126E;
  o.programCounter = 41;
  o.strap0 = 0xCAFEF00D;
  o.strap1 = 7;
  o.subsystemWord = 0x2C217A11;
  expectInfo(build(o), {
                           {"Size", "131072 bytes (flash image)"},
                           {"Signature", "0x55 0xAA (valid)"},
                           {"ROM length", "57344 bytes (112 blocks of 512)"},
                           {"ROM checksum", "valid"},
                           {"Maker tag", "TARVIK"},
                           {"PCI data structure", "at 0x0080, vendor ID 0x7A11, device ID 0x0E41"},
                           {"Version", "2.1 - 5 B02"},
                           {"Label", "B02"},
                           {"Product ID", "R60"},
                           {"Family", "Elmira"},
                           {"PINS", "at 0x7800, 1024 bytes"},
                           {"PINS signature", "0x412E (valid)"},
                           {"PINS version", "2050"},
                           {"PINS checksum", "valid (byte 10)"},
                           {"PINS valid", "yes"},
                           {"Programming date", "2009-03-14"},
                           {"Programming counter", "41"},
                           {"Serial number", "EL-77"},
                           {"PCB", "number 1000, revision 3 (word 0x3E83)"},
                           {"MCS", "valid, at 0x0E000, 256 bytes"},
                           {"Strap 0", "0xCAFEF00D"},
                           {"Strap 1", "0x00000007"},
                           {"Subsystem word", "0x2C217A11"},
                           {"Tail mirror", "present (PINS bytes 148 to 163)"},
                       });
}

// A 64K file has no MCS and no tail block, so the strap, subsystem and mirror lines are absent.
TEST_F(Inspect, InfoOnA64KFileShowsNoTailBlock) {
  ib::ImageOptions o = file64k();
  o.pinsLength = 1024;
  o.pinsVersion = 900;
  const auto report = info(build(o));
  EXPECT_EQ(report.at("Size"), "65536 bytes (BIOS file)");
  EXPECT_EQ(report.at("PINS"), "at 0x7800, 1024 bytes");
  EXPECT_EQ(report.at("PINS checksum"), "valid (byte 10)");
  EXPECT_EQ(report.at("Serial number"), "SN00000001");
  EXPECT_EQ(report.at("MCS"), "absent");
  EXPECT_EQ(report.at("Tail block"), "none (only a 131072-byte flash image has one)");
  for (const char* key : {"Strap 0", "Strap 1", "Subsystem word", "Tail mirror"}) EXPECT_EQ(report.count(key), 0u) << key;
}

TEST_F(Inspect, InfoNamesWhatIsDamaged) {
  struct Case {
    const char* name;
    std::function<Bytes()> image;
    Expected expected;
  };
  // Returns a lambda that holds copies of the options and the change, so each case builds its
  // image only when it is checked.
  const auto changed = [](ib::ImageOptions o, std::function<void(Bytes&)> change) {
    return [o, change] {
      Bytes image = build(o);
      change(image);
      return image;
    };
  };
  ib::ImageOptions brokenRom;
  brokenRom.breakage = ib::Breakage::RomChecksum;
  ib::ImageOptions brokenPins;
  brokenPins.breakage = ib::Breakage::PinsChecksum;
  ib::ImageOptions noMcs;
  noMcs.mcs = ib::McsMode::Absent;
  ib::ImageOptions damagedMcs;
  damagedMcs.mcs = ib::McsMode::Damaged;
  ib::ImageOptions elmira;
  elmira.deviceId = tvk::config::TVK_DEVID_ELMIRA_1;
  ib::ImageOptions foreign;
  foreign.deviceId = 0x1234;

  // Worked values: a PINS length of 300 ends before checksum byte 511. 0x7800 + 0x9000 reaches
  // 0x10800, past the 65536-byte file. The stale mirror flips byte 131072 - 4096 + 16 = 126992,
  // inside the tail block.
  const std::vector<Case> cases = {
      {"broken ROM checksum", changed(brokenRom, [](Bytes&) {}), {{"ROM checksum", "invalid (sum 0x01)"}}},
      {"broken PINS checksum",
       changed(brokenPins, [](Bytes&) {}),
       {{"PINS checksum", "invalid (byte 511)"}, {"PINS valid", "no"}, {"PINS signature", "0x412E (valid)"}}},
      {"PINS signature", changed({}, [](Bytes& b) { 
         // Replaces the signature and recomputes the checksum, so the signature is the only fault.
         put16(b, kPins, 0x1234);
         fixPins(b);
        }),
       {{"PINS signature", "0x1234 (not 0x412E)"}, {"PINS checksum", "valid (byte 511)"}, {"PINS valid", "no"}}},
      {"PINS shorter than its checksum position",
       changed({}, [](Bytes& b) { put16(b, kPins + 2, 300); }),
       {{"PINS", "at 0x7800, 300 bytes"}, {"PINS checksum", "byte 511 lies outside the PINS"}, {"PINS valid", "no"}}},
      {"PINS pointer past the end of a file",
       changed(file64k(), [](Bytes& b) { put16(b, 0x7FFC, 0xFFFF); }),
       {{"PINS", "at 0xFFFF, beyond the end of the file"}}},
      {"PINS length past the end of a file",
       changed(file64k(), [](Bytes& b) { put16(b, kPins + 2, 0x9000); }),
       {{"PINS", "at 0x7800, 36864 bytes, reaching beyond the file"}}},
      {"MCS absent", changed(noMcs, [](Bytes&) {}), {{"MCS", "absent"}}},
      {"MCS checksum", changed(damagedMcs, [](Bytes&) {}), {{"MCS", "damaged (checksum), at 0x0E000, 256 bytes"}}},
      {"MCS length below 11",
       changed({}, [](Bytes& b) { put16(b, kMcs + 4, 10); }),
       {{"MCS", "damaged, at 0x0E000, its length field is unusable"}}},
      {"no PCI data structure",
       changed({}, [](Bytes& b) { b[kPcir] = 'X'; }),
       {{"PCI data structure", "absent (no \"PCIR\" at 0x0080)"},
        {"Version", "unknown"},
        {"Label", "unknown"},
        {"Product ID", "unknown"},
        {"Family", "unknown (no device ID)"},
        {"Serial number", "unknown (no chip family)"}}},
      {"another vendor",
       changed({}, [](Bytes& b) { put16(b, kPcir + 4, 0x1234); }),
       {{"PCI data structure", "at 0x0080, vendor ID 0x1234 (not the maker's), device ID 0x0C10"}}},
      {"unsupported chip",
       changed(foreign, [](Bytes&) {}),
       {{"Family", "none (device ID 0x1234 is not supported)"}, {"PCB", "unknown (no chip family)"}}},
      {"label without its closing parenthesis",
       changed({}, [](Bytes& b) {
         // Removes every ')' from the first 5120 bytes, so no label is found and Version ends with
         // an empty label.
         for (std::size_t i = 0; i < 5120; ++i)
           if (b[i] == ')') b[i] = ' ';
       }),
       {{"Label", "not found in the first 5120 bytes"}, {"Version", "1.0 - 1 "}, {"Product ID", "R20"}}},
      {"stale tail mirror",
       changed(elmira, [](Bytes& b) { b[kFlash - 4096 + 16] ^= 0xFF; }),
       {{"Tail mirror", "stale (differs from PINS bytes 148 to 163)"}}},
  };
  // SCOPED_TRACE names the case in any failure raised by expectInfo.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectInfo(c.image(), c.expected);
  }
}

TEST_F(Inspect, InfoEscapesBytesThatAreNotPrintable) {
  Bytes image = build({});
  // The explicit length of 5 keeps the 0x01 and 0xE9 bytes. The backslash is escaped as \x5C too,
  // giving A\x01\x5CB\xE9.
  const std::string serial = std::string("A\x01\\B\xE9", 5);
  std::copy(serial.begin(), serial.end(), image.begin() + kPins + 12);
  // Terminates the serial and recomputes the PINS checksum, so only the escaping is under test.
  image[kPins + 12 + serial.size()] = 0;
  fixPins(image);
  expectInfo(image, {{"Serial number", "A\\x01\\x5CB\\xE9"}});
}

// Every length below 131072, from 0 up, and including 0x7FFD, which ends one byte into the PINS
// pointer, is reported as a BIOS file with no tail block and exits 0.
TEST_F(Inspect, InfoReadsEveryLengthUpToTheFlash) {
  const Bytes whole = build({});
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{0x7FFD},
                                   std::size_t{65537}, kFlash - 1}) {
    SCOPED_TRACE(length);
    const auto report = info(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_EQ(report.at("Size"), std::to_string(length) + " bytes (BIOS file)");
    EXPECT_EQ(report.at("Tail block"), "none (only a 131072-byte flash image has one)");
  }
}

// The oversized image is 131073 bytes. For info, a missing file, a directory and that image each
// exit 1, with nothing on standard output and the path in the error. Check reports an unopenable
// file on the error stream, but a too-large one as a verdict on standard output.
TEST_F(Inspect, UnreadableFilesExitOne) {
  Bytes oversized = build({});
  oversized.push_back(0xFF);
  const std::string large = write("large.bin", oversized);
  for (const std::string& file : {path("missing.bin"), dir_.string(), large}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(run({"info", file}), kExitFailure);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find(file), std::string::npos) << err_.str();
  }
  EXPECT_EQ(run({"check", path("missing.bin")}), kExitFailure);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "tvkimage check: cannot open " + path("missing.bin") + ": no such file\n");
  EXPECT_EQ(run({"check", large}), kExitFailure);
  EXPECT_EQ(out_.str(), large + ": failed: the file holds more than the 131072 bytes of the flash\n");
}

TEST_F(Inspect, CheckSaysWhichConditionFails) {
  struct Case {
    const char* name;
    Bytes image;
    std::vector<std::string> options;
    std::string verdict;
  };
  // with applies a change and leaves the checksums alone. inRom also recomputes the ROM checksum,
  // so only the altered condition fails.
  const auto with = [](ib::ImageOptions o, const std::function<void(Bytes&)>& change) {
    Bytes image = build(o);
    change(image);
    return image;
  };
  const auto inRom = [&](const std::function<void(Bytes&)>& change) {
    return with(file64k(), [&](Bytes& b) {
      change(b);
      fixRom(b);
    });
  };
  ib::ImageOptions elmira;
  elmira.deviceId = tvk::config::TVK_DEVID_ELMIRA_1;
  ib::ImageOptions noSignature = file64k();
  noSignature.zeroSignature = true;
  ib::ImageOptions brokenRom = file64k();
  brokenRom.breakage = ib::Breakage::RomChecksum;
  ib::ImageOptions brokenPins = file64k();
  brokenPins.breakage = ib::Breakage::PinsChecksum;
  const Bytes good = build(file64k());

  // Worked values: 3088 is 0x0C10. A length byte of 0xFF asks for 255 * 512 = 130560 bytes. Byte
  // 50 is the last of "TARVIK", which starts at byte 45. A length byte of 0 skips the ROM
  // checksum. A 40000-byte cut falls inside the 57344-byte ROM.
  const std::vector<Case> cases = {
      {"a BIOS file", good, {}, "passed the acceptance test"},
      {"a flash image for its chip", build(elmira), {"--device-id", "0x0E40"},
       "passed the acceptance test and is made for device ID 0x0E40"},
      {"a decimal device ID", good, {"--device-id=3088"}, "passed the acceptance test and is made for device ID 0x0C10"},
      {"another chip", good, {"--device-id", "0x0E40"}, "failed: the file is made for device ID 0x0C10, not 0x0E40"},
      {"no signature", build(noSignature), {}, "failed: no ROM signature 0x55 0xAA at byte 0"},
      {"ROM checksum", build(brokenRom), {}, "failed: wrong ROM checksum (the first 57344 bytes sum to 0x01, not 0)"},
      {"ROM length 0 skips the checksum", with(brokenRom, [](Bytes& b) { b[2] = 0; }), {}, "passed the acceptance test"},
      {"ROM longer than the file", with(file64k(), [](Bytes& b) { b[2] = 0xFF; }), {},
       "failed: the ROM length of 130560 bytes exceeds the file"},
      {"maker tag", inRom([](Bytes& b) { b[50] = 'Q'; }), {}, "failed: no maker tag \"TARVIK\" at byte 45"},
      {"PCIR", inRom([](Bytes& b) { b[kPcir + 3] = 'Q'; }), {},
       "failed: no \"PCIR\" at 0x0080, where the PCI data structure pointer points"},
      {"vendor ID", inRom([](Bytes& b) { put16(b, kPcir + 4, 0x1234); }), {},
       "failed: PCI vendor ID 0x1234 is not the maker's 0x7A11"},
      {"PINS signature", inRom([](Bytes& b) { b[kPins + 1] = 0x42; }), {},
       "failed: no PINS signature 0x412E at 0x7800, where the PINS pointer points"},
      {"PINS pointer", inRom([](Bytes& b) { put16(b, 0x7FFC, 0x7000); }), {},
       "failed: no PINS signature 0x412E at 0x7000, where the PINS pointer points"},
      {"PINS checksum is not tested", build(brokenPins), {}, "passed the acceptance test"},
      {"cut before the PINS pointer", with(file64k(), [](Bytes& b) {
         // Length 0 skips the ROM check, and 0x7FFD bytes end one byte into the PINS pointer at
         // 0x7FFC.
         b[2] = 0;
         b.resize(0x7FFD);
       }),
       {}, "failed: the file ends before the PINS pointer at 0x7FFC"},
      {"cut inside the ROM", Bytes(good.begin(), good.begin() + 40000), {},
       "failed: the ROM length of 57344 bytes exceeds the file"},
      {"two bytes", Bytes{0x55, 0xAA}, {}, "failed: the file is too short to hold a ROM header"},
  };
  // Each case runs check on its own written file. A verdict starting with "passed" must exit 0 and
  // any other must exit 1, and the verdict is the only output line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write("bios.bin", c.image);
    std::vector<std::string> args = {"check", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const bool passes = c.verdict.starts_with("passed");
    EXPECT_EQ(run(args), passes ? kExitOk : kExitFailure);
    EXPECT_EQ(out_.str(), file + ": " + c.verdict + "\n");
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(Inspect, UsageErrorsExitTwo) {
  const std::string file = write("bios.bin", build(file64k()));
  // Refused: no file or two files, --device-id or -x given to info, and for check a --device-id
  // without a value, above 0xFFFF or not a number, or an unknown option.
  const std::vector<std::vector<std::string>> refused = {
      {"info"},
      {"info", file, file},
      {"info", "--device-id", "1", file},
      {"info", "-x", file},
      {"check"},
      {"check", file, "--device-id"},
      {"check", file, "--device-id", "0x10000"},
      {"check", file, "--device-id=zz"},
      {"check", file, "--verbose"},
  };
  // Each refusal must exit 2 with the command's usage on the error stream. --help below prints
  // usage on standard output and exits 0.
  for (const auto& args : refused) {
    // Traces the argument after the command, or the command itself when there is none.
    SCOPED_TRACE(args.size() > 1 ? args[1] : args[0]);
    EXPECT_EQ(run(args), kExitUsage);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find("usage: tvkimage " + args[0]), std::string::npos) << err_.str();
  }
  for (const char* command : {"info", "check"}) {
    EXPECT_EQ(run({command, "--help"}), kExitOk);
    EXPECT_NE(out_.str().find(std::string("usage: tvkimage ") + command), std::string::npos);
  }
}

}  // namespace
