/*
 * Turns one fuzzer input into a simulated board and a candidate file, then checks every BIOS
 * context operation against the layer's own decode of the same bytes, aborting on the first broken
 * promise. parse splits a six-byte header from the rest, boardImage and fileImage build or take
 * raw images and apply the input's patch records, and installBoard puts a one-board machine behind
 * the global hardware table. fuzzBiosContext then opens the context and runs the checks in a fixed
 * order: the open, MCS, tail and straps, PINS access, parameter text, two merges, an optional
 * program, and a double close. Built board images and parsed machine descriptions are cached in
 * function statics across inputs.
 */
#include "bios_context_fuzz_body.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bios_context.h"
#include "image_builder.h"
#include "image_layout.h"
#include "machine.h"
#include "machine_file.h"
#include "ops.h"
#include "tvk_config.h"

namespace tvk::biosfuzz {
namespace {

using namespace tvk::bios;
namespace ib = tvk::imagebuilder;
using ByteVector = std::vector<std::uint8_t>;

// Board contents and merge files are padded to this size, and checkOpened requires every part to
// report it.
constexpr std::size_t kFlashSize = 131072;
// Must match the bus and device written into the machine text in description, or biosOpen finds no
// board there.
constexpr PciLocation kBoard = 0x100;  // bus 1, device 0
// The console's buffer for a parameter text.
constexpr std::size_t kTextBufferSize = 10239;
// Indexed by Input::device, two header bits, so all four entries are reachable; fileImage's
// other-chip choice (device + 2) % 4 maps 1 to 3 and 3 to 1.
constexpr std::array<std::uint16_t, 4> kDevices = {config::TVK_DEVID_CORVALIN_1, config::TVK_DEVID_DORVAN,
                                                   config::TVK_DEVID_ELMIRA_1, config::TVK_DEVID_CALDER};
// Indexed by Input::part, also two bits wide.
constexpr std::array<const char*, 4> kParts = {"AT25F1024", "PM25LV010", "SST25VF010", "SA25F010"};

// Aborts rather than returning, so the fuzzer records the input as a crash; the message names the
// promise that failed.
void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

// ---- input shaping --------------------------------------------------------

struct Input {
  // Header byte 0 packs device, part, rawBoard, fileKind and filePinsFirst; byte 1 decides
  // program; bytes 2 and 3 give fileOptions and shortBuffer.
  unsigned device;
  unsigned part;
  bool rawBoard;
  unsigned fileKind;
  bool filePinsFirst;
  bool program;
  std::uint8_t fileOptions;
  std::size_t shortBuffer;
  // Both spans point into the fuzzer's data, so an Input is valid only while that data lives.
  std::span<const std::uint8_t> board;
  std::span<const std::uint8_t> file;
};

// fuzzBiosContext drops anything shorter, which lets parse index data[0] to data[5] without
// checks.
constexpr std::size_t kHeaderSize = 6;

// Example: data[0] = 0xB6 gives device 2, part 1, rawBoard true, fileKind 1 and filePinsFirst
// true.
Input parse(std::span<const std::uint8_t> data) {
  Input in{};
  in.device = data[0] & 3u;
  in.part = (data[0] >> 2) & 3u;
  in.rawBoard = (data[0] & 0x10) != 0;
  in.fileKind = (data[0] >> 5) & 3u;
  in.filePinsFirst = (data[0] & 0x80) != 0;
  in.program = data[1] == kProgramMarker;
  in.fileOptions = data[2];
  // Zero to 4080 in steps of 16; zero makes checkParameterText skip its short-buffer export.
  in.shortBuffer = data[3] * 16u;
  const auto rest = data.subspan(kHeaderSize);
  // Little-endian board length from bytes 4 and 5, clamped to what follows the header: bytes 0x10
  // 0x01 ask for 272, but with only 100 bytes left the board takes all 100 and the file is empty.
  const std::size_t boardLength = std::min<std::size_t>(data[4] | (data[5] << 8), rest.size());
  in.board = rest.first(boardLength);
  in.file = rest.subspan(boardLength);
  return in;
}

// Applies (24-bit offset, length, bytes) records to the image.
void patch(ByteVector& image, std::span<const std::uint8_t> records) {
  // Guards the modulo below, since a fileKind 2 image can be resized to zero bytes.
  if (image.empty()) return;
  while (records.size() >= 4) {
    // The 24-bit offset wraps into the image, so every record lands somewhere: 0x030010 in a
    // 0x20000-byte image becomes 0x10010.
    const std::size_t at = ((std::size_t{records[0]} << 16) | (std::size_t{records[1]} << 8) | records[2]) % image.size();
    // Clamped to the declared length, the bytes actually left and the room to the image's end, so
    // a truncated last record copies what it has; the loop ends once fewer than four bytes remain.
    const std::size_t n = std::min({std::size_t{records[3]}, records.size() - 4, image.size() - at});
    std::copy_n(records.begin() + 4, n, image.begin() + static_cast<std::ptrdiff_t>(at));
    records = records.subspan(4 + n);
  }
}

// The options come only from fixed combinations in boardOptions and fileImage, so a builder
// refusal is reported as a broken promise rather than skipped.
ByteVector build(const ib::ImageOptions& options) {
  ib::BuildResult built = ib::buildImage(options);
  require(built.ok(), "the image builder takes the fuzzer's options");
  return std::move(built.image);
}

// Dorvan boards get a 1024-byte PINS of version 900; the other devices keep the builder's
// defaults.
ib::ImageOptions boardOptions(std::uint16_t deviceId) {
  ib::ImageOptions o;
  o.deviceId = deviceId;
  if (deviceId == config::TVK_DEVID_DORVAN) {
    o.pinsLength = 1024;
    o.pinsVersion = 900;
  }
  return o;
}

ByteVector boardImage(const Input& in) {
  // Raw mode takes the board bytes as the flash itself, cut to 128 KB and padded with 0xFF.
  if (in.rawBoard) {
    ByteVector image(in.board.begin(), in.board.begin() + static_cast<std::ptrdiff_t>(std::min(in.board.size(), kFlashSize)));
    image.resize(kFlashSize, 0xFF);
    return image;
  }
  // One build per device for the whole run; each input patches a copy, so the cached image stays
  // unpatched.
  static std::map<unsigned, ByteVector> built;
  auto [it, fresh] = built.try_emplace(in.device);
  if (fresh) it->second = build(boardOptions(kDevices[in.device]));
  ByteVector image = it->second;
  patch(image, in.board);
  return image;
}

ByteVector fileImage(const Input& in) {
  // Raw file mode keeps up to one byte more than the flash, so checkMerge can see an oversized
  // file refused with BIOS_ERR_SIZE.
  if (in.fileKind == 3)
    return ByteVector(in.file.begin(), in.file.begin() + static_cast<std::ptrdiff_t>(std::min(in.file.size(), kFlashSize + 1)));
  // fileOptions bit 8 builds for another device, bit 1 sets a 1024-byte PINS, bit 2 sets 96 ROM
  // blocks and bit 4 leaves the MCS out.
  const bool otherChip = (in.fileOptions & 8) != 0;
  ib::ImageOptions o = boardOptions(kDevices[otherChip ? (in.device + 2) % 4 : in.device]);
  // Kind 1 builds a full 128 KB flash image; kinds 0 and 2 build a 64 KB BIOS file.
  o.size = in.fileKind == 1 ? ib::ImageSize::Flash128K : ib::ImageSize::BiosFile64K;
  if ((in.fileOptions & 1) != 0) o.pinsLength = 1024;
  if ((in.fileOptions & 2) != 0) o.romBlocks = 96;
  o.mcs = (in.fileOptions & 4) != 0 ? ib::McsMode::Absent : ib::McsMode::Present;
  o.programCounter = 700;
  o.versionBuild = 9;
  ByteVector image = build(o);
  std::span<const std::uint8_t> records = in.file;
  // Kind 2 spends three bytes on a little-endian length modulo kFlashSize + 2, so 0 to 131073:
  // bytes 0x01 0x00 0x02 give 0x20001, one byte over the flash.
  if (in.fileKind == 2 && records.size() >= 3) {
    const std::size_t length = (records[0] | (records[1] << 8) | (std::size_t{records[2]} << 16)) % (kFlashSize + 2);
    image.resize(length, 0xFF);
    records = records.subspan(3);
  }
  patch(image, records);
  return image;
}

// ---- the machine ----------------------------------------------------------

// One board of the chip and part at kBoard. The description is parsed once
// per combination (from a throw-away image file) and copied for every input,
// with the input's image as the flash content and no image file to write
// to.
const sim::MachineDescription& description(unsigned device, unsigned part) {
  // At most sixteen entries, one per device and part; found entries are returned by reference and
  // copied by installBoard.
  static std::map<std::pair<unsigned, unsigned>, sim::MachineDescription> parsed;
  const auto key = std::make_pair(device, part);
  if (const auto found = parsed.find(key); found != parsed.end()) return found->second;

  namespace fs = std::filesystem;
  // The parser is given a blank board.bin because the text names it; the folder is removed as soon
  // as parsing ends, which is why the image and file fields are cleared before caching.
  const fs::path dir = fs::temp_directory_path() / ("tvk-fuzz-context-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  ByteVector blank(kFlashSize, 0xFF);
  std::ofstream(dir / "board.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(blank.data()), static_cast<std::streamsize>(blank.size()));
  std::array<char, 16> id{};
  // The device id goes into the JSON as a four-digit hex string.
  std::snprintf(id.data(), id.size(), "0x%04X", static_cast<unsigned>(kDevices[device]));
  const std::string text = std::string(R"({"boards": [{"bus": 1, "device": 0, "deviceId": ")") + id.data() +
                           R"(", "flash": ")" + kParts[part] + R"(", "image": "board.bin"}]})";
  sim::MachineDescription machine;
  std::string fault;
  const bool ok = sim::parseMachineFile(text, dir / "machine.json", machine, fault);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (!ok) std::fprintf(stderr, "machine description: %s\n", fault.c_str());
  require(ok && machine.boards.size() == 1, "the machine description parses");
  machine.boards[0].image.clear();
  machine.boards[0].file.reset();
  return parsed.emplace(key, std::move(machine)).first->second;
}

// Replaces the installed machine for each input and re-points the global hardware table at the
// simulated one, so biosOpen's register accesses reach this input's board.
void installBoard(const Input& in, ByteVector content) {
  sim::MachineDescription machine = description(in.device, in.part);
  machine.boards[0].content = std::move(content);
  sim::installMachine(std::make_unique<sim::Machine>(std::move(machine)));
  hw::hw = sim::simTable();
}

// ---- the context ----------------------------------------------------------

struct ContextCloser {
  // biosClose runs before free because the context lives in the malloc'd block that free releases,
  // matching the allocation in fuzzBiosContext.
  void operator()(BiosContext* context) const {
    biosClose(context);
    std::free(context);
  }
};
using Context = std::unique_ptr<BiosContext, ContextCloser>;

// Views into the context's own buffers; the PINS and MCS views are empty when no copy was made, so
// later comparisons need no null checks.
Bytes imageOf(const BiosContext* c) { return {c->image, c->flashInfo.partSize}; }
Bytes pinsOf(const BiosContext* c) { return c->pins != nullptr ? Bytes(c->pins, c->pinsLength) : Bytes(); }
Bytes mcsOf(const BiosContext* c) { return c->mcs != nullptr ? Bytes(c->mcs, c->mcsLength) : Bytes(); }

bool same(Bytes a, Bytes b) { return std::ranges::equal(a, b); }

// What the open decoded, against the layer's decode of the same bytes.
void checkOpened(BiosContext* c, const ByteVector& image) {
  // Each require pairs a field of the opened context with the layer's standalone decode of the
  // same board bytes.
  require(c->flashInfo.partSize == kFlashSize, "every part holds 128 KB");
  require(same(imageOf(c), image), "the open reads the flash as it is");

  BiosIdentity identity;
  require(biosGetIdentity(c, &identity) == 1, "identity");
  std::uint32_t version = 0;
  std::array<char, kContextLabelSize> label{};
  std::array<char, kProductIdSize> product{};
  biosDecodeVersion(image, version, label, product);
  require(identity.version == version && std::memcmp(identity.versionLabel, label.data(), label.size()) == 0 &&
              std::memcmp(identity.productId, product.data(), product.size()) == 0,
          "the identity is the image's decode");
  require(identity.versionLabel[sizeof identity.versionLabel - 1] == '\0' &&
              identity.productId[sizeof identity.productId - 1] == '\0',
          "identity texts are terminated");

  const PinsLocation location = biosLocatePins(image);
  require(c->pinsOffset == location.offset, "PINS offset from the pointer");
  // A PINS pointer that falls outside the image must leave the context without a PINS copy.
  require((c->pins != nullptr) == location.inImage, "a PINS copy exactly when the PINS lies in the image");
  require(same(pinsOf(c), biosPinsBytes(image, location)), "the PINS copy is the image's PINS");
  require((c->pinsValid != 0) == biosCheckPins(pinsOf(c)), "PINS valid is the PINS check");

  const McsLocation mcs = biosFindMcs(image, biosRomLength(image));
  require((c->mcs != nullptr) == (mcs.state != McsState::Absent), "an MCS copy exactly when a tag was found");
  require(same(mcsOf(c), biosMcsBytes(image, mcs)), "the MCS copy is the image's MCS");
  require((c->mcsValid != 0) == (mcs.state == McsState::Valid), "MCS valid is the MCS check");

  require(biosGetStrap(c, 0) == biosImageStrap(image, 0) && biosGetStrap(c, 1) == biosImageStrap(image, 1),
          "straps come from the image");
  require(biosGetSubsystemWord(c) == biosImageSubsystemWord(image), "subsystem word from the image");
}

void checkPinsAccess(BiosContext* c, std::span<const std::uint8_t> offsets) {
  const std::uint32_t length = c->pinsLength;
  // One byte larger than the PINS so an oversized buffer is also offered; got starts at 7 so a
  // refusal has to set it to 0.
  ByteVector buffer(length + 1u);
  std::uint32_t got = 7;
  if (!c->pinsValid) {
    require(biosGetPins(c, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got) == BIOS_ERR_BAD_PINS &&
                got == 0,
            "an unrecognizable PINS is not handed out");
    require(biosSetPins(c, buffer.data(), length) == BIOS_ERR_BAD_PINS, "nor taken");
    return;
  }
  if (length > 0)
    require(biosGetPins(c, buffer.data(), length - 1, &got) == BIOS_ERR_SIZE && got == 0, "a short buffer is refused");
  require(biosGetPins(c, buffer.data(), length, &got) == 1 && got == length, "the PINS is handed out");
  require(same(Bytes(buffer).first(length), pinsOf(c)), "as it is");
  require(biosSetPins(c, buffer.data(), length) == 1, "and taken back");
  require(biosSum8(pinsOf(c)) == 0, "with its checksum fixed");

  for (const std::uint8_t o : offsets) {
    // Offsets wrap into the PINS: o = 200 with a 1024-byte PINS reads and writes at 800; each pair
    // writes back the value just read.
    const std::uint32_t at = length > 0 ? o * 4u % length : 0;
    const std::uint32_t word = biosPinsRead32(c, at);
    biosPinsWrite32(c, at, word);
    biosPinsWrite16(c, at, biosPinsRead16(c, at));
    biosPinsWrite8(c, at, biosPinsRead8(c, at));
  }
  // The text and its zero fit at length - 17, not at length - 16.
  biosPinsWriteString(c, length > 16 ? length - 16 : 0, "0123456789abcdef");
  biosPinsWriteString(c, length > 17 ? length - 17 : 0, "0123456789abcdef");
  // The string writes above change PINS bytes, so the checksum has to be fixed again here.
  require(biosFixPinsChecksum(c) == 1 && biosSum8(pinsOf(c)) == 0, "the checksum is fixed");
}

void checkMcsAccess(BiosContext* c) {
  ByteVector buffer(c->mcsLength + 1u);
  std::uint32_t got = 7;
  const int result = biosGetMcs(c, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got);
  // The three outcomes are exclusive: no MCS copy, a copy that failed its check, or a valid copy
  // handed out whole.
  if (c->mcs == nullptr) {
    require(result == BIOS_ERR_NO_MCS && got == 0, "no MCS: 20005");
  } else if (!c->mcsValid) {
    require(result == BIOS_ERR_BAD_MCS && got == 0, "a damaged MCS: 20006");
  } else {
    require(result == 1 && got == c->mcsLength && same(Bytes(buffer).first(got), mcsOf(c)), "the MCS is handed out");
    if (c->mcsLength > 0)
      require(biosGetMcs(c, buffer.data(), c->mcsLength - 1, &got) == BIOS_ERR_SIZE && got == 0,
              "a short buffer is refused");
  }
}

void checkTailAndStraps(BiosContext* c, const ByteVector& image) {
  std::uint32_t length = 0;
  std::int32_t offset = 0;
  // The tail block is the flash's last kTailBlockSize bytes.
  require(biosGetTailLength(c, &length) == 1 && length == kTailBlockSize, "tail length");
  require(biosGetTailOffset(c, &offset) == 1 && offset == static_cast<std::int32_t>(kFlashSize - kTailBlockSize),
          "tail offset");
  std::array<std::uint8_t, kTailBlockSize + 1> buffer{};
  // A length of one byte over the block is refused by both calls with 0, not with an error code.
  require(biosGetTail(c, buffer.data(), kTailBlockSize + 1) == 0 && biosSetTail(c, buffer.data(), kTailBlockSize + 1) == 0,
          "the tail block holds 4096 bytes");
  require(biosGetTail(c, buffer.data(), kTailBlockSize) == 1 &&
              std::ranges::equal(Bytes(buffer).first(kTailBlockSize), Bytes(image).last(kTailBlockSize)),
          "the tail block is the image's");
  // Setting only 16 bytes leaves the rest of the block at 0xFF, which the following reload then
  // overwrites from the image.
  require(biosSetTail(c, buffer.data(), 16) == 1 &&
              std::ranges::all_of(Bytes(c->tail.bytes).subspan(16), [](std::uint8_t b) { return b == 0xFF; }),
          "a short tail is filled with 0xFF");
  require(biosReloadTail(c) == 1 && std::ranges::equal(Bytes(c->tail.bytes), Bytes(image).last(kTailBlockSize)),
          "the tail reloads from the image");
  // The mirror copy needs the PINS to reach kPinsMirrorOffset + kPinsMirrorSize; a shorter PINS
  // makes biosMirrorPinsToTail return 0.
  const bool holdsMirror = pinsOf(c).size() >= kPinsMirrorOffset + kPinsMirrorSize;
  const int mirrored = biosMirrorPinsToTail(c);
  require(mirrored == (biosHasTailMirror(c) == 1 && holdsMirror ? 1 : 0),
          "the mirror is filled from a PINS of version 2050 or more that holds it");
  if (mirrored == 1)
    require(std::ranges::equal(Bytes(c->tail.bytes).subspan(kTailMirrorOffset, kPinsMirrorSize),
                               pinsOf(c).subspan(kPinsMirrorOffset, kPinsMirrorSize)),
            "with PINS bytes 148 to 163");

  const std::uint32_t strap1 = biosGetStrap(c, 1);
  // Setting strap 1 to its complement and reading the old value back shows biosGetStrap reads the
  // image, not the value just set; checkProgram sees the set value only after programming.
  require(biosSetStrap(c, 1, ~strap1) == 1 && biosGetStrap(c, 1) == strap1, "straps read from the image");
  // Index 2 is refused and reads as 0.
  require(biosSetStrap(c, 2, 0) == 0 && biosGetStrap(c, 2) == 0, "there are two straps");
}

void checkParameterText(BiosContext* c, std::size_t shortBuffer) {
  std::vector<char> text(kTextBufferSize);
  // The result may be 1 or BIOS_ERR_SIZE; the buffer's last byte must still be zero either way.
  const int exported = biosExportPinsText(c, text.data(), static_cast<std::uint32_t>(text.size()));
  require(exported == 1 || exported == BIOS_ERR_SIZE, "export succeeds or reports 20002");
  require(text.back() == '\0', "the text stays terminated");
  if (shortBuffer > 0) {
    std::vector<char> cut(shortBuffer);
    const int cutResult = biosExportPinsText(c, cut.data(), static_cast<std::uint32_t>(cut.size()));
    // If the full-size export failed, the cut one must fail too.
    require(cutResult == BIOS_ERR_SIZE || exported == 1, "a shorter buffer never completes more");
  }
  if (exported != 1) return;
  const std::string_view written(text.data());
  require(written.find(":SubSystemVendorID") != std::string_view::npos, "a complete text has its subsystem line");

  const int imported = biosImportPinsText(c, written.data(), static_cast<std::uint32_t>(written.size()));
  if (!c->pinsValid) {
    require(imported == BIOS_ERR_BAD_PINS, "no import into an unrecognizable PINS");
  } else {
    require(imported == 1 || imported == BIOS_ERR_PARAMETER_TEXT, "import accepts or rejects");
    if (imported == 1) require(biosSum8(pinsOf(c)) == 0, "an imported PINS has its checksum");
  }
  // A null text with a nonzero length is rejected, while a null text with length 0 succeeds and
  // leaves strap0 as it was.
  require(biosImportStraps(c, nullptr, 1) == BIOS_ERR_PARAMETER_TEXT, "no strap text");
  const std::uint32_t strap0 = c->straps.strap0;
  require(biosImportStraps(c, nullptr, 0) == 1 && c->straps.strap0 == strap0, "an empty strap text changes nothing");
  require(biosImportStraps(c, written.data(), static_cast<std::uint32_t>(written.size())) == 1, "strap import");
}

// ---- merge and program ----------------------------------------------------

void checkMerge(BiosContext* c, const ByteVector& file, bool takeFilePins) {
  // Snapshots taken before merging so a refused merge can be shown to change neither the image nor
  // the PINS.
  const ByteVector before(imageOf(c).begin(), imageOf(c).end());
  const ByteVector pinsBefore(pinsOf(c).begin(), pinsOf(c).end());
  const bool pinsValidBefore = c->pinsValid != 0;
  const int merged = biosMergeImage(c, file.data(), static_cast<std::uint32_t>(file.size()), takeFilePins);

  // The file as the merge sees it: cut to the flash and padded with 0xFF, so the file's PINS
  // pointer is read at the same place.
  ByteVector padded(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), kFlashSize)));
  padded.resize(kFlashSize, 0xFF);
  const PinsLocation filePins = biosLocatePins(padded);
  // The file's PINS as a take-file-PINS merge keeps it: taken before the ROM
  // checksum is fixed, with its own checksum fixed.
  const Bytes filePinsBytes = biosPinsBytes(padded, filePins);
  ByteVector filePinsFixed(filePinsBytes.begin(), filePinsBytes.end());
  biosSetPinsChecksum(filePinsFixed);
  int expected = 1;
  // Order of refusals: an invalid board PINS without taking the file's fails first with
  // BIOS_ERR_BAD_PINS; only then does an oversized file, or a file PINS outside the image when
  // taking it, give BIOS_ERR_SIZE.
  if (!pinsValidBefore && !takeFilePins) {
    expected = BIOS_ERR_BAD_PINS;
  } else if (file.size() > kFlashSize || (takeFilePins && !filePins.inImage)) {
    expected = BIOS_ERR_SIZE;
  }
  require(merged == expected, "the merge result");
  if (merged != 1) {
    require(same(imageOf(c), before) && same(pinsOf(c), pinsBefore), "a refused merge changes nothing");
    return;
  }

  // The file, padded with 0xFF, with the ROM checksum fixed.
  biosFixRomChecksum(padded);
  require(same(imageOf(c), padded), "the merged image is the padded file");
  require(c->romLength == biosRomLength(padded), "the ROM length is the file's");
  require(c->pinsOffset == filePins.offset, "the PINS goes where the file's pointer says");
  // Without take-file-PINS the image is still the file's, but the context's PINS copy and its
  // validity stay the board's.
  if (!takeFilePins) {
    require(same(pinsOf(c), pinsBefore) && (c->pinsValid != 0) == pinsValidBefore, "the board's PINS is kept");
    return;
  }
  require(c->pinsLength == filePins.length, "the file's PINS length");
  const Bytes pins = pinsOf(c);
  require(same(pins, filePinsFixed), "the file's PINS is taken with its checksum fixed");
  require((c->pinsValid != 0) == biosCheckPins(pins), "PINS valid is the check of the file's PINS");
  // The counter taken at open is replaced by the file PINS's own counter, or 0 when the PINS is
  // too short to hold one.
  require(c->pinsCounterAtOpen == biosLoad16(pins, kPinsCounterOffset).value_or(0), "the file's counter");
}

// Programs the board and checks the flash against the image assembled as
// programming promises: PINS, MCS after the ROM, tail block, straps and
// subsystem word, later pieces winning, then the ROM checksum.
void checkProgram(BiosContext* c, const ByteVector& boardBefore) {
  // The merged image and the counter at open are captured before biosProgram changes them, to
  // build the expected flash afterwards.
  const ByteVector merged(imageOf(c).begin(), imageOf(c).end());
  const std::uint16_t counter = c->pinsCounterAtOpen;
  const int programmed = biosProgram(c);

  ByteVector flash(kFlashSize);
  require(biosReadFlash(c, flash.data(), static_cast<std::uint32_t>(flash.size() - 1)) == BIOS_ERR_SIZE,
          "a short flash buffer is refused");
  require(biosReadFlash(c, flash.data(), static_cast<std::uint32_t>(flash.size())) == 1, "the flash reads back");
  const ProgramLayout layout{.flashSize = kFlashSize,
                             .romLength = c->romLength,
                             .pinsOffset = c->pinsOffset,
                             .pinsLength = pinsOf(c).size(),
                             .mcsLength = mcsOf(c).size()};
  // When a piece does not fit, the board and the context's image must be exactly as they were
  // before the call.
  if (biosCheckProgramLayout(layout) != LayoutFault::None) {
    require(programmed == BIOS_ERR_SIZE && flash == boardBefore && same(imageOf(c), merged),
            "a piece that does not fit programs nothing");
    return;
  }
  require(programmed == 1, "programming succeeds");
  require(same(flash, imageOf(c)), "the flash holds the image");
  // Whatever the layout check let through, every piece reads back where it
  // was placed, untouched by the others.
  require(same(Bytes(flash).subspan(c->pinsOffset, pinsOf(c).size()), pinsOf(c)), "the PINS survives");
  require(same(Bytes(flash).subspan(c->romLength, mcsOf(c).size()), mcsOf(c)), "the MCS survives");
  // The last 16 tail bytes are left out because straps and the subsystem word are stored there at
  // -16, -12 and -8.
  require(same(Bytes(flash).last(kTailBlockSize).first(kTailBlockSize - 16),
               Bytes(c->tail.bytes).first(kTailBlockSize - 16)),
          "the tail block survives");
  require(pinsOf(c).empty() || biosLoad16(flash, kPinsPointerOffset) == c->pinsOffset, "the pointer finds the PINS");
  require(c->romLength == 0 || biosRomChecksumValid(flash), "the ROM sums to 0");

  // Rebuilds the flash by hand in programming's order, PINS, MCS, tail, straps, subsystem word, so
  // later pieces overwrite earlier ones where they overlap, and the ROM checksum is fixed last.
  ByteVector expected = merged;
  const Bytes pins = pinsOf(c);
  if (!pins.empty()) {
    std::ranges::copy(pins, expected.begin() + c->pinsOffset);
    const auto pinsVersion = biosLoad16(pins, kPinsVersionOffset);
    // A stamp is expected only when the PINS has a version, its checksum position lies inside it,
    // and it is long enough to hold the two-byte counter.
    const bool stamped = pinsVersion && biosPinsChecksumPosition(*pinsVersion) < pins.size() &&
                         pins.size() >= kPinsCounterOffset + 2;
    if (stamped)
      require(biosLoad16(pins, kPinsCounterOffset) == static_cast<std::uint16_t>(counter + 1) && biosSum8(pins) == 0,
              "the stamp: the counter at open plus 1, and the checksum");
  }
  if (!mcsOf(c).empty()) std::ranges::copy(mcsOf(c), expected.begin() + c->romLength);
  std::ranges::copy(Bytes(c->tail.bytes), expected.end() - kTailBlockSize);
  biosStore32(expected, kFlashSize - 16, c->straps.strap0);
  biosStore32(expected, kFlashSize - 12, c->straps.strap1);
  biosStore32(expected, kFlashSize - 8, c->subsystemWord);
  biosFixRomChecksum(expected);
  require(flash == expected, "the flash holds the assembled image");
  require(biosGetStrap(c, 0) == c->straps.strap0 && biosGetStrap(c, 1) == c->straps.strap1,
          "programmed straps read back");
}

}  // namespace

// Entry for each fuzzer input; the checks share one context, so a later check sees the changes the
// earlier ones made to the PINS, tail and straps.
void fuzzBiosContext(std::span<const std::uint8_t> data) {
  if (data.size() < kHeaderSize) return;
  const Input in = parse(data);
  const ByteVector board = boardImage(in);
  installBoard(in, board);

  // The context is sized by the layer and owned by a unique_ptr whose closer closes it and frees
  // it.
  Context context(static_cast<BiosContext*>(std::malloc(biosContextSize())));
  require(context != nullptr, "context allocated");
  BiosContext* c = context.get();
  require(biosOpen(c, kBoard) == 1, "the board opens");

  checkOpened(c, board);
  checkMcsAccess(c);
  checkTailAndStraps(c, board);
  // Up to eight board bytes double as PINS offsets for the read-write round trips.
  checkPinsAccess(c, in.board.first(std::min<std::size_t>(in.board.size(), 8)));
  checkParameterText(c, in.shortBuffer);

  const ByteVector file = fileImage(in);
  // The second merge runs on the already merged context with the opposite PINS choice, so both
  // orders of taking and keeping the PINS are covered.
  checkMerge(c, file, in.filePinsFirst);
  checkMerge(c, file, !in.filePinsFirst);
  // Programming runs only when header byte 1 equals kProgramMarker; the unmerged board image is
  // passed so a refused program can be compared against it.
  if (in.program) checkProgram(c, board);

  // Both closes must return 1, and the context's closer then closes it once more before freeing.
  require(biosClose(c) == 1 && biosClose(c) == 1, "closing twice is harmless");
}

}  // namespace tvk::biosfuzz
