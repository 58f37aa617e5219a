// The update operations both front ends run: reading and accepting a BIOS
// file, taking it into a board's context (with the tail block of a long
// file), preparing the second chip of a dual-chip board, switching the TV
// output standard, and programming a board and its companion. Each reports
// through an UpdateReporter that the front end supplies: the console prints
// its texts, the wizard shows its message boxes. Nothing here names a
// program or holds a program's texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bios_context.h"

namespace tvk::bios {

// What an operation tells its front end; the front end chooses the words.
enum class UpdateEvent {
  FileNotOpened,       // the named file cannot be opened for reading
  FileInvalid,         // not a BIOS file of the maker (or larger than the flash)
  FileForOtherChip,    // made for another graphics chip
  TailNotTaken,        // the long file's tail block could not be taken
  TailMirrorNotTaken,  // the product information copy in the tail block could not be refreshed
};

class UpdateReporter {
 public:
  virtual ~UpdateReporter() = default;
  virtual void report(UpdateEvent event, const std::string& detail) = 0;
  // Progress of a programming run, as the serial EEPROM layer reports it.
  virtual void progress(std::uint32_t /*done*/, std::uint32_t /*total*/) {}
};

// A BIOS file as read: at most the flash size plus one byte, so a longer
// file shows as such.
struct BiosFile {
  std::vector<std::uint8_t> bytes;
  std::uint32_t length() const { return static_cast<std::uint32_t>(bytes.size()); }
};

// Files longer than this carry a tail block of their own.
inline constexpr std::uint32_t kShortBiosFileLength = 65536;

// Reads the file; false (FileNotOpened reported with the path) when it
// cannot be opened.
[[nodiscard]] bool readBiosFile(const char* path, std::uint32_t flashSize, BiosFile& file, UpdateReporter& reporter);

// A copy of the file for the second chip of a dual-chip board: the option
// ROM signature is cleared.
void clearRomSignature(BiosFile& file);

// The acceptance checks (the signature is not tested when `skipSignature`),
// then whether the file is made for the board's chip; reports FileInvalid or
// FileForOtherChip.
[[nodiscard]] bool acceptBiosFile(PciLocation board, const BiosFile& file, bool skipSignature,
                                  UpdateReporter& reporter);

// Merges the file into the context and, for a file longer than
// kShortBiosFileLength, takes its tail block and refreshes the product
// information copy in it (reporting TailNotTaken or TailMirrorNotTaken, which
// do not stop the update). A board whose strap words and subsystem word are
// erased (an update cut short) takes them from a file of the whole part.
// Returns the merge's status: 1, or a code of this
// layer with the context's image unchanged.
[[nodiscard]] int takeBiosFile(BiosContext* context, const BiosFile& file, bool takeFilePins,
                               UpdateReporter& reporter);

// Sets (PAL) or clears (NTSC) the TV output standard in a copy of the
// product information and writes that copy into the context.
[[nodiscard]] int setTvOutputStandard(BiosContext* context, std::span<const std::uint8_t> pins, bool pal);
inline constexpr std::uint32_t kTvStandardByte = 161;

// Programs one board with progress reports: 1 or the programming's code.
[[nodiscard]] int programWithProgress(BiosContext* context, UpdateReporter& reporter);

// Which of two BIOS versions is newer, for the confirmation before an update.
enum class VersionOrder { Older = 0, Newer = 1, Same = 2, Unrelated = 3 };
struct BiosVersionInfo {
  std::string productId;
  std::string label;
  std::uint32_t version = 0;
};
// The file's version compared with the board's: Unrelated when the product
// IDs or the first label characters differ; otherwise by major, minor and
// build, then by the second label character.
VersionOrder compareBiosVersions(const BiosVersionInfo& board, const BiosVersionInfo& file);

}  // namespace tvk::bios
