#include "bios_update.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>

#include "image_layout.h"

namespace tvk::bios {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The serial EEPROM layer's progress callback, forwarded to the reporter.
void forwardProgress(std::uint32_t done, std::uint32_t total, void* reporter) {
  static_cast<UpdateReporter*>(reporter)->progress(done, total);
}

// An update cut short after the erase leaves the end of the part erased: the
// board's strap words and subsystem word read all ones, which no working
// board holds. A file of the whole part (a backup of the board) carries them,
// so installing it brings them back; every other board keeps its own.
void restoreErasedBoardWords(BiosContext* context, const BiosFile& file) {
  constexpr std::uint32_t kErased = 0xFFFFFFFF;
  if (context->straps.strap0 != kErased || context->straps.strap1 != kErased || context->subsystemWord != kErased) {
    return;
  }
  if (file.length() != std::size_t{context->straps.offset} + kStrapFromEnd) return;
  const Bytes image{file.bytes.data(), file.length()};
  const auto strap0 = biosImageStrap(image, 0);
  const auto strap1 = biosImageStrap(image, 1);
  const auto subsystem = biosImageSubsystemWord(image);
  if (!strap0 || !strap1 || !subsystem) return;
  static_cast<void>(biosSetStrap(context, 0, *strap0));
  static_cast<void>(biosSetStrap(context, 1, *strap1));
  context->subsystemWord = *subsystem;
}

}  // namespace

bool readBiosFile(const char* path, std::uint32_t flashSize, BiosFile& file, UpdateReporter& reporter) {
  file.bytes.clear();
  // A folder is never opened for reading (some systems would open it).
  std::error_code error;
  const bool folder = std::filesystem::is_directory(path, error);
  std::unique_ptr<std::FILE, FileCloser> stream(folder ? nullptr : std::fopen(path, "rb"));
  if (stream == nullptr) {
    reporter.report(UpdateEvent::FileNotOpened, path);
    return false;
  }
  // One byte more than the flash holds tells a file that is too long.
  file.bytes.resize(std::size_t{flashSize} + 1);
  file.bytes.resize(std::fread(file.bytes.data(), 1, file.bytes.size(), stream.get()));
  return true;
}

void clearRomSignature(BiosFile& file) {
  std::fill_n(file.bytes.begin(), std::min<std::size_t>(2, file.bytes.size()), std::uint8_t{0});
}

bool acceptBiosFile(PciLocation board, const BiosFile& file, bool skipSignature, UpdateReporter& reporter) {
  if (!biosCheckFileImage(file.bytes.data(), file.length(), skipSignature)) {
    reporter.report(UpdateEvent::FileInvalid, {});
    return false;
  }
  if (!biosFileMatchesBoard(board, file.bytes.data(), file.length())) {
    reporter.report(UpdateEvent::FileForOtherChip, {});
    return false;
  }
  return true;
}

int takeBiosFile(BiosContext* context, const BiosFile& file, bool takeFilePins, UpdateReporter& reporter) {
  const int merged = biosMergeImage(context, file.bytes.data(), file.length(), takeFilePins);
  if (merged != 1 || file.length() <= kShortBiosFileLength) return merged;
  restoreErasedBoardWords(context, file);
  // The merged image starts with the whole file, so its last block is the
  // file's own.
  if (biosReloadTail(context) != 1) {
    reporter.report(UpdateEvent::TailNotTaken, {});
  } else if (biosMirrorPinsToTail(context) == 0 && biosHasTailMirror(context) == 1) {
    reporter.report(UpdateEvent::TailMirrorNotTaken, {});
  }
  return merged;
}

int setTvOutputStandard(BiosContext* context, std::span<const std::uint8_t> pins, bool pal) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  std::vector<std::uint8_t> copy(pins.begin(), pins.end());
  if (copy.size() <= kTvStandardByte) return BIOS_ERR_SIZE;
  if (pal)
    copy[kTvStandardByte] |= 1;
  else
    copy[kTvStandardByte] &= static_cast<std::uint8_t>(~1u);
  return biosSetPins(context, copy.data(), static_cast<std::uint32_t>(copy.size()));
}

int programWithProgress(BiosContext* context, UpdateReporter& reporter) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  static_cast<void>(ee::eeSetProgress(context->eeprom, forwardProgress, &reporter));  // an attached object takes it
  const int result = biosProgram(context);
  static_cast<void>(ee::eeSetProgress(context->eeprom, nullptr, nullptr));
  return result;
}

VersionOrder compareBiosVersions(const BiosVersionInfo& board, const BiosVersionInfo& file) {
  const auto first = [](const std::string& label) { return label.empty() ? '\0' : label[0]; };
  if (board.productId != file.productId || first(board.label) != first(file.label)) return VersionOrder::Unrelated;
  // Major (bits 20 and up), minor (bits 10 to 19), build (bits 0 to 9).
  const auto fields = [](std::uint32_t v) {
    return std::array<std::uint32_t, 3>{v >> 20, (v >> 10) & 0x3FF, v & 0x3FF};
  };
  const auto current = fields(board.version);
  const auto candidate = fields(file.version);
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (current[i] > candidate[i]) return VersionOrder::Older;
    if (current[i] < candidate[i]) return VersionOrder::Newer;
  }
  const auto second = [](const std::string& label) {
    return static_cast<std::int8_t>(label.size() > 1 ? label[1] : '\0');
  };
  if (second(board.label) > second(file.label)) return VersionOrder::Older;
  if (second(board.label) < second(file.label)) return VersionOrder::Newer;
  return VersionOrder::Same;
}

}  // namespace tvk::bios
