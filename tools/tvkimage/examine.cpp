/*
 * Implements the info and check commands, which read a BIOS file or flash backup and describe it
 * without writing to it. start parses the arguments and loads the file through readImageFile,
 * which caps the read one byte past the flash size. runInfo then walks the image through
 * reportRom, reportPcir, reportPins, reportMcs and reportTail, each printing "Key: value" lines
 * through Report. runCheck instead asks checkFault for a single verdict. Looks into the image go
 * through holds and optional-returning loads, so a short or damaged file yields "unknown",
 * "absent" or "cut" lines instead of reads past its end.
 */
#include "examine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "image_builder.h"
#include "image_layout.h"
#include "tool.h"
#include "tvk_config.h"

namespace tvk::imagetool {
namespace {

namespace ib = tvk::imagebuilder;
using bios::Bytes;

constexpr std::string_view kProgram = "tvkimage";
constexpr std::size_t kFlashSize = ib::kFlashImageSize;
constexpr std::size_t kSerialSize = ib::kSerialFieldSize;

// ---- formatting -----------------------------------------------------------

std::string hex(unsigned value, int digits) {
  // Sixteen characters hold "0x", up to eight digits of a 32-bit value and the terminator. digits
  // is only a minimum width: hex(5, 4) gives "0x0005", and hex(0x12345, 2) still prints all five
  // digits.
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "0x%0*X", digits, value);
  return text.data();
}

// The bytes up to the first zero, with anything but printable ASCII shown as
// \xNN so that a damaged field cannot garble the terminal.
std::string printable(Bytes bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    if (b == 0) break;
    // The backslash is escaped as well, so a literal "\x41" in a field cannot pass for an escape.
    // A bell byte 0x07 becomes the four characters \x07.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      text += static_cast<char>(b);
    } else {
      std::array<char, 8> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\x%02X", static_cast<unsigned>(b));
      text += escaped.data();
    }
  }
  return text;
}

// Views the char buffers filled by the bios decode as bytes, so they get the same stop-at-zero
// rule and the same escaping.
std::string printable(std::span<const char> text) {
  return printable(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A blank field, or one whose first byte is zero, gets a visible value instead of an empty line.
std::string orEmpty(std::string text) { return text.empty() ? "(empty)" : text; }

// Writes each item as one "Key: value" line on a stream held by reference, so that stream must
// outlive the Report.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void line(std::string_view key, std::string_view value) { out_ << key << ": " << value << "\n"; }

 private:
  std::ostream& out_;
};

// ---- reading the file -----------------------------------------------------

struct ImageFile {
  std::vector<std::uint8_t> bytes;
  bool tooLarge = false;  // more bytes than the flash holds; `bytes` is cut
};

// Reads at most one byte more than the flash holds, so a file of any size
// costs no more memory than a backup.
std::optional<ImageFile> readImageFile(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  // The error_code overload keeps fs::status from throwing. Only not_found and directory get their
  // own messages; any other status falls through to the open below.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    error = "cannot open " + path + ": no such file";
    return std::nullopt;
  }
  if (status.type() == fs::file_type::directory) {
    error = "cannot read " + path + ": it is a folder";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  ImageFile file;
  // Asking for kFlashSize + 1 bytes shows that a file is longer than the flash without reading the
  // rest of it.
  file.bytes.resize(kFlashSize + 1);
  in.read(reinterpret_cast<char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
  // A short file ends the read with eofbit and failbit but not badbit, so only bad() counts as an
  // error. gcount then gives the bytes actually read.
  if (in.bad()) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  file.bytes.resize(static_cast<std::size_t>(in.gcount()));
  // The surplus byte is dropped again and the file is marked tooLarge, so callers always hold at
  // most kFlashSize bytes and decide for themselves what to do.
  if (file.bytes.size() > kFlashSize) {
    file.tooLarge = true;
    file.bytes.resize(kFlashSize);
  }
  return file;
}

std::string tooLargeText() {
  return "the file holds more than the " + std::to_string(kFlashSize) + " bytes of the flash";
}

// ---- bounded looks into the image ------------------------------------------

bool holds(Bytes image, std::size_t at, std::string_view text) {
  // The at > size test comes first so the subtraction cannot wrap, and at + text.size() is never
  // computed. A text that would run past the end counts as not held.
  if (at > image.size() || text.size() > image.size() - at) return false;
  return std::ranges::equal(image.subspan(at, text.size()), text,
                            [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

bool hasSignature(Bytes image) { return image.size() >= 2 && image[0] == 0x55 && image[1] == 0xAA; }

// The PCI data structure as far as the file holds it.
struct Pcir {
  std::optional<std::uint16_t> pointer;  // image word 0x18
  bool tagged = false;                   // "PCIR" stands at the pointer
  std::optional<std::uint16_t> vendorId;
  std::optional<std::uint16_t> deviceId;
};

// Fills the fields in order and stops at the first one the file cannot give. vendorId and deviceId
// are therefore set only when tagged is true.
Pcir findPcir(Bytes image) {
  Pcir pcir;
  pcir.pointer = bios::biosLoad16(image, bios::kPcirPointerOffset);
  if (!pcir.pointer) return pcir;
  pcir.tagged = holds(image, *pcir.pointer, bios::kPcirSignature);
  if (!pcir.tagged) return pcir;
  pcir.vendorId = bios::biosLoad16(image, std::size_t{*pcir.pointer} + bios::kPcirVendorOffset);
  pcir.deviceId = bios::biosImageDeviceId(image);
  return pcir;
}

// ---- check ----------------------------------------------------------------

// The first condition of the acceptance test that the file fails, in the
// order the test applies them; empty when none does.
std::string acceptanceFault(Bytes image) {
  // Each test guards the reads of the later ones: the length byte must lie inside the file before
  // biosRomLength reads it. A ROM length of 0 skips both the length test and the checksum test.
  if (image.size() <= bios::kRomLengthOffset) return "the file is too short to hold a ROM header";
  if (!hasSignature(image)) return "no ROM signature 0x55 0xAA at byte 0";
  const std::size_t romLength = bios::biosRomLength(image);
  if (romLength != 0 && romLength > image.size())
    return "the ROM length of " + std::to_string(romLength) + " bytes exceeds the file";
  if (romLength != 0 && !bios::biosRomChecksumValid(image))
    return "wrong ROM checksum (the first " + std::to_string(romLength) + " bytes sum to " +
           hex(bios::biosSum8(image.first(romLength)), 2) + ", not 0)";
  if (!holds(image, bios::kMakerTagOffset, bios::kMakerTag))
    return "no maker tag \"" + std::string(bios::kMakerTag) + "\" at byte " + std::to_string(bios::kMakerTagOffset);
  const Pcir pcir = findPcir(image);
  if (!pcir.pointer) return "the file ends before the PCI data structure pointer at " + hex(bios::kPcirPointerOffset, 2);
  if (!pcir.tagged) return "no \"PCIR\" at " + hex(*pcir.pointer, 4) + ", where the PCI data structure pointer points";
  if (!pcir.vendorId) return "the PCI data structure is cut by the end of the file";
  if (*pcir.vendorId != config::TVK_PCI_VENDOR_ID)
    return "PCI vendor ID " + hex(*pcir.vendorId, 4) + " is not the maker's " + hex(config::TVK_PCI_VENDOR_ID, 4);
  // A pointer that points past the end gives an empty load. That compares unequal to
  // kPinsSignature and is reported as a missing signature.
  const auto pins = bios::biosLoad16(image, bios::kPinsPointerOffset);
  if (!pins) return "the file ends before the PINS pointer at " + hex(bios::kPinsPointerOffset, 4);
  if (bios::biosLoad16(image, *pins) != bios::kPinsSignature)
    return "no PINS signature " + hex(bios::kPinsSignature, 4) + " at " + hex(*pins, 4) +
           ", where the PINS pointer points";
  return {};
}

// The check's verdict: empty when the file passes, else why not.
std::string checkFault(Bytes image, std::optional<std::uint16_t> deviceId) {
  // The layer's own test decides; the conditions only say which one failed.
  if (!bios::biosCheckFileImage(image, false)) {
    // The layer may reject a file that none of these conditions explains. The generic text still
    // makes that a failure, so check never passes a file the layer refuses.
    std::string fault = acceptanceFault(image);
    return fault.empty() ? "the file fails the acceptance test" : fault;
  }
  // The device match runs only after the acceptance test passes, and only when --device-id was
  // given. Without an ID, an accepted file passes.
  if (!deviceId) return {};
  const auto fileDevice = bios::biosImageDeviceId(image);
  if (!fileDevice) return "the file holds no PCI device ID";
  if (*fileDevice != *deviceId)
    return "the file is made for device ID " + hex(*fileDevice, 4) + ", not " + hex(*deviceId, 4);
  return {};
}

// ---- info -----------------------------------------------------------------

void reportRom(Report& r, Bytes image) {
  if (image.size() < 2) {
    r.line("Signature", "missing (the file is too short)");
  } else {
    r.line("Signature", hex(image[0], 2) + " " + hex(image[1], 2) + (hasSignature(image) ? " (valid)" : " (not 0x55 0xAA)"));
  }
  // The length byte must lie inside the file. Without it, the rest of the ROM report is skipped,
  // including the Maker tag line.
  if (image.size() <= bios::kRomLengthOffset) {
    r.line("ROM length", "unknown (the file ends before byte 2)");
    return;
  }
  // Prints the raw block byte next to the byte count the layer derives from it.
  const std::size_t romLength = bios::biosRomLength(image);
  r.line("ROM length", std::to_string(romLength) + " bytes (" + std::to_string(image[bios::kRomLengthOffset]) +
                           " blocks of " + std::to_string(bios::kRomBlockSize) + ")");
  // Follows the same order as acceptanceFault: a zero length, or a ROM longer than the file,
  // leaves the checksum untested rather than invalid.
  if (romLength == 0) {
    r.line("ROM checksum", "not tested (ROM length 0)");
  } else if (romLength > image.size()) {
    r.line("ROM checksum", "not tested (the ROM is longer than the file)");
  } else if (bios::biosRomChecksumValid(image)) {
    r.line("ROM checksum", "valid");
  } else {
    r.line("ROM checksum", "invalid (sum " + hex(bios::biosSum8(image.first(romLength)), 2) + ")");
  }
  r.line("Maker tag", holds(image, bios::kMakerTagOffset, bios::kMakerTag) ? std::string(bios::kMakerTag) : "absent");
}

void reportPcir(Report& r, Bytes image, const Pcir& pcir) {
  if (!pcir.pointer) {
    r.line("PCI data structure", "absent (the file ends before its pointer)");
  } else if (!pcir.tagged) {
    r.line("PCI data structure", "absent (no \"PCIR\" at " + hex(*pcir.pointer, 4) + ")");
  } else {
    // Vendor and device are reported separately because the file can end between the two words. A
    // foreign vendor ID is flagged but still shown.
    std::string text = "at " + hex(*pcir.pointer, 4);
    text += pcir.vendorId ? ", vendor ID " + hex(*pcir.vendorId, 4) : ", vendor ID cut by the end of the file";
    if (pcir.vendorId && *pcir.vendorId != config::TVK_PCI_VENDOR_ID) text += " (not the maker's)";
    text += pcir.deviceId ? ", device ID " + hex(*pcir.deviceId, 4) : ", device ID cut by the end of the file";
    r.line("PCI data structure", text);
  }

  std::uint32_t version = 0;
  std::array<char, bios::kIdentityLabelSize> label{};
  std::array<char, bios::kProductIdSize> productId{};
  // A return of 1 means the label was found. The version and product ID outputs are trusted only
  // under the condition computed next.
  const bool labelFound = bios::biosDecodeVersion(image, version, label, productId) == 1;
  // The decode takes the version and the product ID only from a PCI data
  // structure that holds every field up to the product ID.
  const bool decoded = pcir.tagged && std::size_t{*pcir.pointer} + bios::kPcirProductIdOffset +
                                              bios::kProductIdLength <= image.size();
  if (decoded) {
    std::array<char, 48> text{};
    // Major, minor and build come from the layer's own helpers, and the label follows the trailing
    // space. Version 3.7 build 12 with label X prints "3.7 - 12 X".
    std::snprintf(text.data(), text.size(), "%u.%u - %u ", bios::biosVersionMajor(version),
                  bios::biosVersionMinor(version), bios::biosVersionBuild(version));
    r.line("Version", text.data() + printable(label));
  } else {
    r.line("Version", "unknown");
  }
  // A label is shown only when the version was decoded. A label that was not found names the
  // search limit the layer used.
  if (!decoded) {
    r.line("Label", "unknown");
  } else {
    r.line("Label", labelFound ? orEmpty(printable(label))
                               : "not found in the first " + std::to_string(bios::kLabelSearchLimit) + " bytes");
  }
  r.line("Product ID", decoded ? orEmpty(printable(productId)) : "unknown");

  // The family comes from the PCIR device ID alone, so an image without a readable PCIR reports no
  // family.
  if (!pcir.deviceId) {
    r.line("Family", "unknown (no device ID)");
  } else if (const auto family = bios::biosChipFamily(*pcir.deviceId); family == bios::ChipFamily::None) {
    r.line("Family", "none (device ID " + hex(*pcir.deviceId, 4) + " is not supported)");
  } else {
    r.line("Family", bios::biosFamilyName(family));
  }
}

void reportPinsFields(Report& r, Bytes pins, std::optional<std::uint16_t> deviceId) {
  // pins is the PINS slice alone, so offsets count from its start, and a load returns empty when
  // its field lies past the slice's end.
  const auto signature = bios::biosLoad16(pins, 0);
  r.line("PINS signature", !signature ? "missing"
                                      : hex(*signature, 4) + (*signature == bios::kPinsSignature
                                                                  ? " (valid)"
                                                                  : " (not " + hex(bios::kPinsSignature, 4) + ")"));
  const auto pinsVersion = bios::biosLoad16(pins, bios::kPinsVersionOffset);
  r.line("PINS version", pinsVersion ? std::to_string(*pinsVersion) : "missing");
  if (pinsVersion) {
    // The layer names which byte carries the checksum for this PINS version. The test itself sums
    // every PINS byte and expects 0, and runs only when that byte lies inside the slice.
    const std::size_t at = bios::biosPinsChecksumPosition(*pinsVersion);
    if (at >= pins.size()) {
      r.line("PINS checksum", "byte " + std::to_string(at) + " lies outside the PINS");
    } else {
      r.line("PINS checksum", std::string(bios::biosSum8(pins) == 0 ? "valid" : "invalid") + " (byte " +
                                  std::to_string(at) + ")");
    }
  }
  // This line is the layer's own verdict and is reported apart from the signature and checksum
  // lines above.
  r.line("PINS valid", bios::biosCheckPins(pins) ? "yes" : "no");

  if (const auto date = bios::biosLoad16(pins, bios::kPinsDateOffset)) {
    std::array<char, 32> text{};
    // The date word holds the year since 2000 in bits 15 to 9, the month in bits 8 to 5 and the
    // day in bits 4 to 0. The fields are printed as stored, without range checks.
    std::snprintf(text.data(), text.size(), "%04u-%02u-%02u", 2000u + (*date >> 9), (*date >> 5) & 0xFu, *date & 0x1Fu);
    r.line("Programming date", text.data());
  }
  if (const auto counter = bios::biosLoad16(pins, bios::kPinsCounterOffset))
    r.line("Programming counter", std::to_string(*counter));

  // Serial and PCB offsets differ between chip families, so they cannot be placed without a device
  // ID of a known family.
  if (!deviceId || bios::biosChipFamily(*deviceId) == bios::ChipFamily::None) {
    r.line("Serial number", "unknown (no chip family)");
    r.line("PCB", "unknown (no chip family)");
    return;
  }
  const ib::PinsFieldOffsets at = ib::pinsFieldOffsets(*deviceId);
  // The serial field may fill all kSerialSize bytes with no zero. printable stops at the field's
  // end or at its first zero.
  if (at.serialNumber + kSerialSize <= pins.size()) {
    r.line("Serial number", orEmpty(printable(pins.subspan(at.serialNumber, kSerialSize))));
  } else {
    r.line("Serial number", "outside the PINS");
  }
  if (const auto pcb = bios::biosLoad16(pins, at.pcbInfo)) {
    // The board number sits above the low four bits and the revision in them: the word 0x0123
    // reads as number 18, revision 3.
    r.line("PCB", "number " + std::to_string(*pcb >> 4) + ", revision " + std::to_string(*pcb & 0xF) + " (word " +
                      hex(*pcb, 4) + ")");
  } else {
    r.line("PCB", "outside the PINS");
  }
}

// Returns the PINS bytes (empty when the PINS is not wholly inside the file).
Bytes reportPins(Report& r, Bytes image, std::optional<std::uint16_t> deviceId) {
  // The pointer is read here only to tell an image too short to hold it from one whose PINS lies
  // elsewhere. The location itself comes from biosLocatePins.
  const auto pointer = bios::biosLoad16(image, bios::kPinsPointerOffset);
  if (!pointer) {
    r.line("PINS", "absent (the file ends before the pointer at " + hex(bios::kPinsPointerOffset, 4) + ")");
    return {};
  }
  const bios::PinsLocation location = bios::biosLocatePins(image);
  // When the file holds the length word, it lets the message say how far the PINS would reach
  // beyond the file.
  const auto lengthWord = bios::biosLoad16(image, std::size_t{*pointer} + bios::kPinsLengthOffset);
  if (!location.inImage) {
    r.line("PINS", "at " + hex(location.offset, 4) +
                       (lengthWord ? ", " + std::to_string(*lengthWord) + " bytes, reaching beyond the file"
                                   : ", beyond the end of the file"));
    return {};
  }
  r.line("PINS", "at " + hex(location.offset, 4) + ", " + std::to_string(location.length) + " bytes");
  const Bytes pins = bios::biosPinsBytes(image, location);
  reportPinsFields(r, pins, deviceId);
  return pins;
}

void reportMcs(Report& r, Bytes image) {
  // Offsets print with five digits because a flash image is larger than 0xFFFF bytes. The state
  // decides which of offset and length mean anything.
  const bios::McsLocation mcs = bios::biosFindMcs(image, bios::biosRomLength(image));
  switch (mcs.state) {
    case bios::McsState::Absent:
      r.line("MCS", "absent");
      return;
    case bios::McsState::Valid:
      r.line("MCS", "valid, at " + hex(static_cast<unsigned>(mcs.offset), 5) + ", " + std::to_string(mcs.length) +
                        " bytes");
      return;
    case bios::McsState::Damaged:
      // A Damaged result with length 0 marks an unusable length field, as opposed to a block whose
      // checksum failed.
      r.line("MCS", mcs.length == 0 ? "damaged, at " + hex(static_cast<unsigned>(mcs.offset), 5) +
                                          ", its length field is unusable"
                                    : "damaged (checksum), at " + hex(static_cast<unsigned>(mcs.offset), 5) + ", " +
                                          std::to_string(mcs.length) + " bytes");
      return;
  }
}

void reportTail(Report& r, Bytes image, Bytes pins, bool pinsFound) {
  // Strap, subsystem and mirror lines exist only for an image of exactly kFlashSize bytes for
  // which the layer reports regions.
  const auto regions = bios::biosImageRegions(image.size());
  if (image.size() != kFlashSize || !regions) {
    r.line("Tail block", "none (only a " + std::to_string(kFlashSize) + "-byte flash image has one)");
    return;
  }
  // A strap the layer cannot read prints as 0x00000000, the same as a stored zero.
  r.line("Strap 0", hex(bios::biosImageStrap(image, 0).value_or(0), 8));
  r.line("Strap 1", hex(bios::biosImageStrap(image, 1).value_or(0), 8));
  r.line("Subsystem word", hex(bios::biosImageSubsystemWord(image).value_or(0), 8));
  if (!pinsFound) {
    r.line("Tail mirror", "unknown (no PINS)");
    return;
  }
  // The mirror the layer would write, compared with what the tail holds.
  const Bytes tail = image.subspan(regions->tailOffset);
  // The layer writes the mirror into a copy of the tail. If the copy comes back equal to the tail,
  // the mirror in the image is current.
  std::vector<std::uint8_t> refreshed(tail.begin(), tail.end());
  if (bios::biosCopyPinsMirror(pins, refreshed) == 0) {
    r.line("Tail mirror", "not kept (PINS version below " + std::to_string(bios::kPinsVersionTailMirror) + ")");
  } else if (std::ranges::equal(refreshed, tail)) {
    r.line("Tail mirror", "present (PINS bytes 148 to 163)");
  } else {
    r.line("Tail mirror", "stale (differs from PINS bytes 148 to 163)");
  }
}

void reportInfo(std::ostream& out, const std::string& path, Bytes image) {
  Report r(out);
  r.line("File", path);
  // Any size other than the exact flash size is labelled a BIOS file, short or damaged files
  // included.
  r.line("Size", std::to_string(image.size()) + " bytes" +
                     (image.size() == kFlashSize ? " (flash image)" : " (BIOS file)"));
  reportRom(r, image);
  const Pcir pcir = findPcir(image);
  reportPcir(r, image, pcir);
  const Bytes pins = reportPins(r, image, pcir.deviceId);
  reportMcs(r, image);
  // Whether the PINS was found is asked of the layer again instead of being inferred from the
  // returned span.
  reportTail(r, image, pins, bios::biosLocatePins(image).inImage);
}

// ---- command lines --------------------------------------------------------

struct InspectArgs {
  std::string file;
  std::optional<std::uint16_t> deviceId;
  bool help = false;
};

// Parses FILE and, where allowed, --device-id ID; returns a fault or "".
std::string parseInspectArgs(std::span<const std::string> args, bool deviceIdAllowed, InspectArgs& parsed) {
  // After "--", every later argument is taken as the file name, even one starting with '-'.
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Help wins only once it is reached. In "--bogus -h" the unknown option comes first and is
    // reported as a usage error.
    if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      parsed.help = true;
      return {};
    }
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && deviceIdAllowed && (arg == "--device-id" || arg.starts_with("--device-id="))) {
      std::string_view value;
      // A longer argument is the "--device-id=" form, and the text after '=' is the value,
      // possibly empty. The bare form takes the next argument, even one starting with '-'.
      if (arg.size() > std::string_view("--device-id").size()) {
        value = arg.substr(std::string_view("--device-id=").size());
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return "--device-id needs a value";
      }
      // The bound 0xFFFF keeps the cast below from truncating. If the option is repeated, the last
      // value wins.
      const auto id = parseNumber(value, 0xFFFF);
      if (!id) return "--device-id expects a number from 0 to 0xFFFF";
      parsed.deviceId = static_cast<std::uint16_t>(*id);
      continue;
    }
    // A lone "-" is not treated as an option and becomes the file name.
    if (!optionsEnded && arg.size() > 1 && arg.starts_with('-'))
      return "unknown option '" + std::string(arg) + "'";
    if (!parsed.file.empty()) return "more than one file given";
    parsed.file = std::string(arg);
  }
  if (parsed.file.empty()) return "no file given";
  return {};
}

void printInfoHelp(std::ostream& os) {
  os << "usage: " << kProgram << " info FILE\n"
     << "Shows what a board's tools decode from a BIOS file or a " << kFlashSize << "-byte flash backup.\n";
}

void printCheckHelp(std::ostream& os) {
  os << "usage: " << kProgram << " check FILE [--device-id ID]\n"
     << "Tests whether a BIOS file would be accepted for an update and, with an ID\n"
     << "(decimal or hexadecimal with 0x), whether it is made for that chip.\n"
     << "Exit code 0 when it passes, 1 when it does not.\n";
}

// Ties a command's name, whether it accepts --device-id, and its help printer together, so start
// can serve both commands.
struct InspectCommand {
  std::string_view name;
  bool deviceIdAllowed;
  void (*help)(std::ostream&);
};
constexpr InspectCommand kInfo{"info", false, printInfoHelp};
constexpr InspectCommand kCheck{"check", true, printCheckHelp};

// Parses the command line and reads the file. Returns the exit code when the
// command ends here (help, usage error, unreadable file), else nullopt.
std::optional<int> start(const InspectCommand& command, std::span<const std::string> args, std::ostream& out,
                         std::ostream& err, InspectArgs& parsed, ImageFile& file) {
  // A usage error prints the message and then the help on err, and exits with kExitUsage. Help on
  // request goes to out with kExitOk. In both cases no file is read.
  if (std::string fault = parseInspectArgs(args, command.deviceIdAllowed, parsed); !fault.empty()) {
    err << kProgram << " " << command.name << ": " << fault << "\n\n";
    command.help(err);
    return kExitUsage;
  }
  if (parsed.help) {
    command.help(out);
    return kExitOk;
  }
  std::string error;
  // The file is read only here. On success it is moved into the caller's ImageFile, and nullopt
  // tells the caller to carry on.
  std::optional<ImageFile> read = readImageFile(parsed.file, error);
  if (!read) {
    err << kProgram << " " << command.name << ": " << error << "\n";
    return kExitFailure;
  }
  file = std::move(*read);
  return std::nullopt;
}

}  // namespace

int runInfo(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  InspectArgs parsed;
  ImageFile file;
  if (const auto done = start(kInfo, args, out, err, parsed, file)) return *done;
  // info refuses an over-long file outright instead of describing its first kFlashSize bytes.
  if (file.tooLarge) {
    err << kProgram << " info: " << parsed.file << ": " << tooLargeText() << "\n";
    return kExitFailure;
  }
  reportInfo(out, parsed.file, file.bytes);
  return kExitOk;
}

int runCheck(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  InspectArgs parsed;
  ImageFile file;
  if (const auto done = start(kCheck, args, out, err, parsed, file)) return *done;
  // check reports an over-long file as an ordinary failure on out, with exit 1, without testing
  // its bytes.
  const std::string fault = file.tooLarge ? tooLargeText() : checkFault(file.bytes, parsed.deviceId);
  if (!fault.empty()) {
    out << parsed.file << ": failed: " << fault << "\n";
    return kExitFailure;
  }
  out << parsed.file << ": passed the acceptance test";
  if (parsed.deviceId) out << " and is made for device ID " << hex(*parsed.deviceId, 4);
  out << "\n";
  return kExitOk;
}

}  // namespace tvk::imagetool
