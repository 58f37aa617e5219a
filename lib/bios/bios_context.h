// The BIOS context: the in-memory model of one board's BIOS. A complete copy
// of the board's flash (the image) with the pieces the tools work on kept in
// buffers of their own: the product information structure (PINS), the
// medical calibration structure (MCS), the strap words, the subsystem word
// and the 4 KB tail block. Front ends read and change these pieces and write
// the whole image back with biosProgram; nothing reaches the flash before.
//
// The caller allocates biosContextSize() bytes, biosOpen fills them,
// biosClose releases what the context owns (a second close is harmless), and
// the caller frees the record. Every operation that returns a status code
// returns BIOS_ERR_NULL_CONTEXT for a null context and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "eeprom.h"
#include "hwaccess.h"

namespace tvk::bios {

using hw::PciLocation;

// Status codes of this layer (1 is success; serial EEPROM codes pass through).
inline constexpr int BIOS_ERR_NULL_CONTEXT = 20000;
inline constexpr int BIOS_ERR_UNSUPPORTED_DEVICE = 20001;
inline constexpr int BIOS_ERR_SIZE = 20002;
inline constexpr int BIOS_ERR_PARAMETER_TEXT = 20003;
inline constexpr int BIOS_ERR_BAD_PINS = 20004;
inline constexpr int BIOS_ERR_NO_MCS = 20005;
inline constexpr int BIOS_ERR_BAD_MCS = 20006;

inline constexpr std::size_t kTailBlockSize = 4096;

struct BiosContext;

// The family handlers: parameter text writer and reader, programming stamp.
using ExportHandler = int (*)(BiosContext* context, char* buffer, std::uint32_t length);
using ImportHandler = int (*)(BiosContext* context, const char* text, std::uint32_t length);
using StampHandler = int (*)(BiosContext* context);

struct StrapBlock {
  std::uint32_t strap0;
  std::uint32_t strap1;
  std::uint32_t length;  // always 8
  std::uint32_t offset;  // flash size - 16
};

struct TailBlock {
  std::uint8_t bytes[kTailBlockSize];
  std::uint32_t length;  // always 4096
  std::int32_t offset;   // flash size - 4096
};

struct BiosContext {
  PciLocation location;
  ee::SerialEeprom* eeprom;
  ee::SerialEepromInfo flashInfo;
  std::uint16_t deviceId;
  std::uint8_t* image;
  std::uint32_t romLength;
  std::uint32_t version;
  char versionLabel[8];
  char productId[8];
  std::uint8_t* pins;
  std::uint16_t pinsOffset;
  std::uint16_t pinsLength;
  std::uint16_t pinsCounterAtOpen;
  std::int32_t pinsValid;
  std::uint32_t subsystemWord;
  std::int32_t subsystemOffset;
  std::int32_t mcsValid;
  std::uint8_t* mcs;
  std::uint32_t mcsLength;
  ExportHandler exportHandler;
  ImportHandler importHandler;
  StampHandler stampHandler;
  StrapBlock straps;
  TailBlock tail;
};

// The board of a context, for the configuration wrappers of the hardware table.
inline PciLocation pciLocationOf(const BiosContext& context) { return context.location; }

// What biosGetIdentity hands out.
struct BiosIdentity {
  PciLocation location;
  ee::SerialEeprom* eeprom;  // the context's; not owned by the receiver
  std::uint32_t version;
  char versionLabel[16];
  char productId[8];
};

std::size_t biosContextSize();
[[nodiscard]] int biosOpen(BiosContext* context, PciLocation location);
int biosClose(BiosContext* context);
int biosGetIdentity(BiosContext* context, BiosIdentity* identity);
[[nodiscard]] int biosGetPins(BiosContext* context, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* lengthOut);
[[nodiscard]] int biosSetPins(BiosContext* context, const std::uint8_t* data, std::uint32_t length);
[[nodiscard]] int biosExportPinsText(BiosContext* context, char* buffer, std::uint32_t length);
[[nodiscard]] int biosImportPinsText(BiosContext* context, const char* text, std::uint32_t length);
[[nodiscard]] int biosImportStraps(BiosContext* context, const char* text, std::uint32_t length);
[[nodiscard]] int biosGetMcs(BiosContext* context, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* lengthOut);
[[nodiscard]] int biosMergeImage(BiosContext* context, const std::uint8_t* data, std::uint32_t length, bool takeFilePins);
[[nodiscard]] int biosProgram(BiosContext* context);
[[nodiscard]] int biosReadFlash(BiosContext* context, std::uint8_t* buffer, std::uint32_t length);
std::uint32_t biosGetStrap(BiosContext* context, unsigned index);
int biosSetStrap(BiosContext* context, unsigned index, std::uint32_t value);
std::uint32_t biosGetSubsystemWord(BiosContext* context);
std::uint8_t biosPinsRead8(BiosContext* context, std::uint32_t offset);
std::uint16_t biosPinsRead16(BiosContext* context, std::uint32_t offset);
std::uint32_t biosPinsRead32(BiosContext* context, std::uint32_t offset);
void biosPinsWrite8(BiosContext* context, std::uint32_t offset, std::uint32_t value);
void biosPinsWrite16(BiosContext* context, std::uint32_t offset, std::uint32_t value);
void biosPinsWrite32(BiosContext* context, std::uint32_t offset, std::uint32_t value);
void biosPinsWriteString(BiosContext* context, std::uint32_t offset, const char* text);
int biosFixPinsChecksum(BiosContext* context);
[[nodiscard]] int biosHasTailMirror(BiosContext* context);
int biosMirrorPinsToTail(BiosContext* context);
[[nodiscard]] int biosReloadTail(BiosContext* context);
[[nodiscard]] int biosGetTail(BiosContext* context, std::uint8_t* buffer, std::uint32_t length);
[[nodiscard]] int biosSetTail(BiosContext* context, const std::uint8_t* data, std::uint32_t length);
[[nodiscard]] int biosGetTailLength(BiosContext* context, std::uint32_t* out);
[[nodiscard]] int biosGetTailOffset(BiosContext* context, std::int32_t* out);

// A BIOS context as its owner holds it: allocated zero-filled with
// biosContextSize() bytes by biosNewContext, closed (biosClose) and freed when
// the handle lets it go.
struct BiosContextCloser {
  void operator()(BiosContext* context) const;
};
using BiosContextHandle = std::unique_ptr<BiosContext, BiosContextCloser>;
BiosContextHandle biosNewContext();

// Acceptance of a BIOS file, and whether it is made for the board's chip.
[[nodiscard]] bool biosCheckFileImage(const std::uint8_t* image, std::uint32_t length, bool skipSignature);
[[nodiscard]] bool biosFileMatchesBoard(PciLocation location, const std::uint8_t* image, std::uint32_t length);

}  // namespace tvk::bios
