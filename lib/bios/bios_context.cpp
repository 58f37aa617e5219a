/*
 * Keeps an open board's BIOS as copies in a BiosContext record. biosOpen reads the whole flash
 * part into image, then copies the PINS, the MCS, the tail block, the straps and the subsystem
 * word out of it, and picks the family's text and stamp handlers from the device id. The getters
 * and setters work on those copies. biosMergeImage replaces the image with a file, and biosProgram
 * writes the copies back into the image, fixes its ROM checksum and programs the part. biosClose
 * frees every buffer and is safe on a zeroed or already closed record.
 */
#include "bios_context.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "image_layout.h"
#include "pins_text.h"

namespace tvk::bios {

namespace {

// The context's buffers are plain C allocations: the record is a plain
// record that callers may copy the pointers of, and biosClose frees them.
std::uint8_t* allocateBytes(std::size_t size) { return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)); }

// Nulls the pointer after freeing, so a second biosClose or a later takePins frees nothing twice.
void freeBytes(std::uint8_t*& buffer) {
  std::free(buffer);
  buffer = nullptr;
}

// Every image buffer is exactly this many bytes, as reported by the EEPROM layer at open.
std::uint32_t flashSize(const BiosContext* context) { return context->flashInfo.partSize; }

Bytes imageBytes(const BiosContext* context) { return {context->image, flashSize(context)}; }
MutableBytes imageSpan(BiosContext* context) { return {context->image, flashSize(context)}; }
// An empty span when there is no copy, even though pinsLength may still hold the located length.
Bytes pinsBytes(const BiosContext* context) {
  return context->pins != nullptr ? Bytes(context->pins, context->pinsLength) : Bytes();
}
MutableBytes pinsSpan(BiosContext* context) {
  return context->pins != nullptr ? MutableBytes(context->pins, context->pinsLength) : MutableBytes();
}

// Whether `size` bytes at `offset` lie inside the PINS copy.
bool inPins(const BiosContext* context, std::uint32_t offset, std::uint32_t size) {
  // Tests offset first, then compares size with the room left, so the sum never overflows 32 bits.
  // For example, a length of 36 with offset 34 and size 4 fails, since 4 > 2.
  return context->pins != nullptr && offset <= context->pinsLength && size <= context->pinsLength - offset;
}

// The first byte is the lowest: bytes 78 56 34 12 give 0x12345678.
void loadLittleEndian(std::uint32_t& value, const std::uint8_t* bytes, std::size_t size) {
  value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
}

void storeLittleEndian(std::uint8_t* bytes, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Returns 0 for a null context or an out-of-range read, so a 0 cannot be told apart from a stored
// zero.
std::uint32_t readPins(const BiosContext* context, std::uint32_t offset, std::size_t size) {
  std::uint32_t value = 0;
  if (context != nullptr && inPins(context, offset, static_cast<std::uint32_t>(size)))
    loadLittleEndian(value, context->pins + offset, size);
  return value;
}

void writePins(BiosContext* context, std::uint32_t offset, std::uint32_t value, std::size_t size) {
  if (context != nullptr && inPins(context, offset, static_cast<std::uint32_t>(size)))
    storeLittleEndian(context->pins + offset, value, size);
}

// Family handlers: the parameter text of the family's table, and the stamp.
template <const PinsTextFamily& (*Family)()>
int exportPinsText(BiosContext* context, char* buffer, std::uint32_t length) {
  // The straps come from biosGetStrap, which reads the image's strap words, and the subsystem word
  // comes from the context's copy.
  PinsTextInput input;
  input.pins = pinsBytes(context);
  input.deviceId = context->deviceId;
  input.subsystemWord = context->subsystemWord;
  input.straps = {biosGetStrap(context, 0), biosGetStrap(context, 1)};
  return biosWritePinsText(Family(), input, {buffer, length});
}

template <const PinsTextFamily& (*Family)()>
int importPinsText(BiosContext* context, const char* text, std::uint32_t length) {
  // Writes the fields straight into the PINS copy and into the context's subsystem word.
  return biosReadPinsText(Family(), {text, length}, pinsSpan(context), context->subsystemWord);
}

// Stamps with the counter value that was read when the PINS was taken.
int stampPins(BiosContext* context) { return biosStampPins(pinsSpan(context), context->pinsCounterAtOpen); }

struct FamilyHandlers {
  ExportHandler exportHandler;
  ImportHandler importHandler;
  StampHandler stampHandler;
};

constexpr FamilyHandlers kCorvalinGroupHandlers{exportPinsText<biosCorvalinText>, importPinsText<biosCorvalinText>,
                                                stampPins};
constexpr FamilyHandlers kElmiraHandlers{exportPinsText<biosElmiraText>, importPinsText<biosElmiraText>, stampPins};

// The handler triple of each PINS layout, indexed by the chip table's layout.
constexpr FamilyHandlers kHandlersByLayout[] = {kCorvalinGroupHandlers, kElmiraHandlers};
static_assert(static_cast<int>(chips::PinsLayout::CorvalinGroup) == 0 &&
              static_cast<int>(chips::PinsLayout::Elmira) == 1);

// Returns null for a device missing from the chip table, which makes biosOpen fail with
// BIOS_ERR_UNSUPPORTED_DEVICE.
const FamilyHandlers* handlersFor(std::uint16_t deviceId) {
  const chips::Chip* chip = chips::findChip(deviceId);
  return chip != nullptr ? &kHandlersByLayout[static_cast<int>(chip->layout)] : nullptr;
}

// Takes the PINS at `location` of the image into the context's copy.
// A PINS that does not lie wholly inside the image leaves no copy.
void takePins(BiosContext* context, const PinsLocation& location) {
  // The old copy is freed first and validity is cleared, so checkPins must run after this for
  // pinsValid to mean anything.
  freeBytes(context->pins);
  context->pinsOffset = location.offset;
  context->pinsLength = location.length;
  context->pinsCounterAtOpen = 0;
  context->pinsValid = 0;
  if (!location.inImage) return;
  context->pins = allocateBytes(location.length);
  // If allocation fails, pins stays null while pinsLength keeps the located length; the accessors
  // check the pointer, not the length.
  if (context->pins == nullptr) return;
  std::memcpy(context->pins, context->image + location.offset, location.length);
  // Reads 0 when the copy is too short to hold the counter.
  context->pinsCounterAtOpen = static_cast<std::uint16_t>(readPins(context, kPinsCounterOffset, 2));
}

void checkPins(BiosContext* context) { context->pinsValid = biosCheckPins(pinsBytes(context)) ? 1 : 0; }

// The MCS after the ROM. A damaged one whose length cannot be trusted is
// kept as an empty copy: present, but nothing to carry.
void takeMcs(BiosContext* context) {
  const McsLocation found = biosFindMcs(imageBytes(context), context->romLength);
  // An absent MCS leaves mcs null, which biosGetMcs reports as BIOS_ERR_NO_MCS.
  if (found.state == McsState::Absent) return;
  const Bytes bytes = biosMcsBytes(imageBytes(context), found);
  // allocateBytes turns a size of 0 into 1 byte, so a damaged MCS with no bytes still gets a
  // non-null pointer and counts as present.
  context->mcs = allocateBytes(bytes.size());
  if (context->mcs == nullptr) return;
  std::memcpy(context->mcs, bytes.data(), bytes.size());
  context->mcsLength = static_cast<std::uint32_t>(bytes.size());
  context->mcsValid = found.state == McsState::Valid ? 1 : 0;
}

// Where biosProgram would place the context's pieces.
ProgramLayout programLayout(const BiosContext* context) {
  // Pieces without a copy count with length 0, so the layout check ignores them.
  return {.flashSize = flashSize(context),
          .romLength = context->romLength,
          .pinsOffset = context->pinsOffset,
          .pinsLength = context->pins != nullptr ? context->pinsLength : 0u,
          .mcsLength = context->mcs != nullptr ? context->mcsLength : 0u};
}

// Frees whatever was allocated so far; pointers not yet set are still null from the memset in
// biosOpen.
int failOpen(BiosContext* context, int code) {
  biosClose(context);
  return code;
}

}  // namespace

std::size_t biosContextSize() { return sizeof(BiosContext); }

int biosOpen(BiosContext* context, PciLocation location) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  // Zeroing first makes every buffer pointer null, so an early failOpen frees only what was really
  // allocated.
  std::memset(static_cast<void*>(context), 0, sizeof *context);
  context->location = location;
  hw::objCfgRead16(context, 2, &context->deviceId);

  context->eeprom = reinterpret_cast<ee::SerialEeprom*>(allocateBytes(ee::eeObjectSize()));
  // An allocation failure returns 0 rather than a BIOS_ERR code.
  if (context->eeprom == nullptr) return failOpen(context, 0);
  const int attached = ee::eeInit(context->eeprom, location);
  if (attached != 1) {
    // eeInit has released the object already; it is only freed.
    std::free(context->eeprom);
    context->eeprom = nullptr;
    return failOpen(context, attached);
  }
  ee::eeGetInfo(context->eeprom, &context->flashInfo);
  // The tail, strap and subsystem offsets are computed by subtracting from the flash size, so a
  // smaller part is refused before any of them are used.
  if (flashSize(context) < kTailBlockSize) return failOpen(context, BIOS_ERR_SIZE);

  context->image = allocateBytes(flashSize(context));
  if (context->image == nullptr) return failOpen(context, 0);
  const int read = ee::eeRead(context->eeprom, 0, flashSize(context), context->image);
  if (read != 1) return failOpen(context, read);
  context->romLength = biosRomLength(imageBytes(context));

  takePins(context, biosLocatePins(imageBytes(context)));
  checkPins(context);

  static_cast<void>(biosReloadTail(context));  // the image is the flash size: the block is always there
  // Straps sit in the last 16 bytes and the subsystem word in the last 8. For example, a
  // 131072-byte part gives strap0 at 131056, strap1 at 131060 and the subsystem word at 131064.
  const std::uint32_t strapOffset = flashSize(context) - 16;
  context->straps.length = 8;
  context->straps.offset = strapOffset;
  loadLittleEndian(context->straps.strap0, context->image + strapOffset, 4);
  loadLittleEndian(context->straps.strap1, context->image + strapOffset + 4, 4);
  context->subsystemOffset = static_cast<std::int32_t>(flashSize(context) - 8);
  loadLittleEndian(context->subsystemWord, context->image + context->subsystemOffset, 4);

  biosDecodeVersion(imageBytes(context), context->version, context->versionLabel, context->productId);

  const FamilyHandlers* handlers = handlersFor(context->deviceId);
  // A failure here happens after the image and PINS are allocated; failOpen frees them.
  if (handlers == nullptr) return failOpen(context, BIOS_ERR_UNSUPPORTED_DEVICE);
  context->exportHandler = handlers->exportHandler;
  context->importHandler = handlers->importHandler;
  context->stampHandler = handlers->stampHandler;

  // Taken last, after the handlers, so an unsupported device never allocates an MCS copy.
  takeMcs(context);
  return 1;
}

// Closes, then frees the record itself. A record from biosNewContext that was never opened is all
// zero, so closing it frees nothing more.
void BiosContextCloser::operator()(BiosContext* context) const {
  static_cast<void>(biosClose(context));  // closing a closed context is harmless
  std::free(context);
}

BiosContextHandle biosNewContext() {
  // calloc zeros the record, which the closer relies on when biosOpen was never called or failed.
  return BiosContextHandle(static_cast<BiosContext*>(std::calloc(1, biosContextSize())));
}

// Leaves every buffer pointer null but keeps the other fields, so a second call only returns 1.
int biosClose(BiosContext* context) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  freeBytes(context->mcs);
  freeBytes(context->pins);
  freeBytes(context->image);
  if (context->eeprom != nullptr) {
    ee::eeRelease(context->eeprom);
    std::free(context->eeprom);
    context->eeprom = nullptr;
  }
  return 1;
}

int biosGetIdentity(BiosContext* context, BiosIdentity* identity) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  std::memset(identity, 0, sizeof *identity);
  identity->location = context->location;
  identity->eeprom = context->eeprom;
  identity->version = context->version;
  // The static_assert guarantees that the label copy below cannot overrun the identity's field.
  static_assert(sizeof identity->versionLabel >= sizeof context->versionLabel);
  std::memcpy(identity->versionLabel, context->versionLabel, sizeof context->versionLabel);
  std::memcpy(identity->productId, context->productId, sizeof context->productId);
  return 1;
}

int biosGetPins(BiosContext* context, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* lengthOut) {
  // Cleared first, so every failure reports a length of 0.
  if (lengthOut != nullptr) *lengthOut = 0;
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  if (!context->pinsValid) return BIOS_ERR_BAD_PINS;
  if (buffer == nullptr || length < context->pinsLength) return BIOS_ERR_SIZE;
  std::memcpy(buffer, context->pins, context->pinsLength);
  if (lengthOut != nullptr) *lengthOut = context->pinsLength;
  return 1;
}

int biosSetPins(BiosContext* context, const std::uint8_t* data, std::uint32_t length) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  if (!context->pinsValid) return BIOS_ERR_BAD_PINS;
  if (data == nullptr || length < context->pinsLength) return BIOS_ERR_SIZE;
  // Only pinsLength bytes are taken, and any extra bytes are ignored. For example, a 1024-byte
  // buffer on a 512-byte PINS gives its first 512. The checksum is then refixed.
  std::memcpy(context->pins, data, context->pinsLength);
  biosFixPinsChecksum(context);
  return 1;
}

int biosExportPinsText(BiosContext* context, char* buffer, std::uint32_t length) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  if (buffer == nullptr || length == 0 || context->exportHandler == nullptr) return BIOS_ERR_SIZE;
  // Any handler result other than 1 becomes BIOS_ERR_SIZE.
  return context->exportHandler(context, buffer, length) == 1 ? 1 : BIOS_ERR_SIZE;
}

int biosImportPinsText(BiosContext* context, const char* text, std::uint32_t length) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  if (!context->pinsValid) return BIOS_ERR_BAD_PINS;
  // An empty text may come without a buffer (an empty file); it still
  // counts as a text that sets no field.
  if (text == nullptr && length != 0) return BIOS_ERR_PARAMETER_TEXT;
  // A handler result of 0 refuses the text; otherwise the checksum is fixed, because the import
  // changed PINS bytes.
  if (context->importHandler == nullptr || context->importHandler(context, text != nullptr ? text : "", length) == 0)
    return BIOS_ERR_PARAMETER_TEXT;
  biosFixPinsChecksum(context);
  return 1;
}

int biosImportStraps(BiosContext* context, const char* text, std::uint32_t length) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  if (text == nullptr && length != 0) return BIOS_ERR_PARAMETER_TEXT;
  // Starts from the current straps, so a text that sets neither strap leaves them as they were.
  // The reader's result is ignored.
  std::array<std::uint32_t, 2> straps{context->straps.strap0, context->straps.strap1};
  biosReadStrapText({text != nullptr ? text : "", length}, straps);
  context->straps.strap0 = straps[0];
  context->straps.strap1 = straps[1];
  return 1;
}

int biosGetMcs(BiosContext* context, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* lengthOut) {
  if (lengthOut != nullptr) *lengthOut = 0;
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  // The buffer size is checked before presence. Since an absent MCS has a length of 0, that case
  // falls through to BIOS_ERR_NO_MCS.
  if (length < context->mcsLength) return BIOS_ERR_SIZE;
  if (context->mcs == nullptr) return BIOS_ERR_NO_MCS;
  if (!context->mcsValid) return BIOS_ERR_BAD_MCS;
  if (buffer == nullptr) return BIOS_ERR_SIZE;
  std::memcpy(buffer, context->mcs, context->mcsLength);
  if (lengthOut != nullptr) *lengthOut = context->mcsLength;
  return 1;
}

int biosMergeImage(BiosContext* context, const std::uint8_t* data, std::uint32_t length, bool takeFilePins) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  // When the file's PINS is not taken, the board's copy stays and is written back by biosProgram,
  // so that copy must be valid.
  if (!context->pinsValid && !takeFilePins) return BIOS_ERR_BAD_PINS;
  if (length > flashSize(context) || (data == nullptr && length > 0)) return BIOS_ERR_SIZE;

  // The merged image is built aside, so a file whose PINS cannot be taken
  // changes nothing.
  std::vector<std::uint8_t> merged(flashSize(context), 0xFF);
  if (length > 0) std::memcpy(merged.data(), data, length);
  const PinsLocation filePins = biosLocatePins(merged);
  if (takeFilePins && !filePins.inImage) return BIOS_ERR_SIZE;

  // The PINS copy is kept as it is, but its offset moves to where the file places its PINS, which
  // is where biosProgram will write it.
  std::memcpy(context->image, merged.data(), merged.size());
  context->romLength = biosRomLength(imageBytes(context));
  context->pinsOffset = filePins.offset;
  if (takeFilePins) {
    // The checksum is fixed before the check, so a PINS whose only fault is its checksum becomes
    // valid.
    takePins(context, filePins);
    biosFixPinsChecksum(context);
    checkPins(context);
  }
  // The MCS, tail, strap and subsystem copies are not touched by a merge; biosProgram puts them
  // back into the new image.
  biosFixRomChecksum(imageSpan(context));
  return 1;
}

int biosProgram(BiosContext* context) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  const std::uint32_t size = flashSize(context);
  // Every piece of the board's own data must lie inside the part and clear
  // of the others, or nothing is programmed at all.
  if (biosCheckProgramLayout(programLayout(context)) != LayoutFault::None) return BIOS_ERR_SIZE;

  if (context->pins != nullptr) {
    // Stamped first, so the stamped copy is what lands in the image.
    context->stampHandler(context);
    std::memcpy(context->image + context->pinsOffset, context->pins, context->pinsLength);
  }
  // The MCS goes right after the ROM, at the offset where takeMcs searched for it.
  if (context->mcs != nullptr && context->mcsLength != 0)
    std::memcpy(context->image + context->romLength, context->mcs, context->mcsLength);
  std::memcpy(context->image + size - kTailBlockSize, context->tail.bytes, kTailBlockSize);
  // Written after the tail block, so where they overlap it, the strap and subsystem values are
  // what reach the flash.
  storeLittleEndian(context->image + context->straps.offset, context->straps.strap0, 4);
  storeLittleEndian(context->image + context->straps.offset + 4, context->straps.strap1, 4);
  storeLittleEndian(context->image + context->subsystemOffset, context->subsystemWord, 4);
  // Fixed after every piece is placed. The whole part is then programmed from offset 0, and the
  // EEPROM layer's result is returned.
  biosFixRomChecksum(imageSpan(context));
  return ee::eeProgram(context->eeprom, context->image, 0, size);
}

int biosReadFlash(BiosContext* context, std::uint8_t* buffer, std::uint32_t length) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  // The buffer must hold the whole part; a larger buffer has only its first flashSize bytes
  // filled.
  if (buffer == nullptr || length < flashSize(context)) return BIOS_ERR_SIZE;
  return ee::eeRead(context->eeprom, 0, flashSize(context), buffer);
}

std::uint32_t biosGetStrap(BiosContext* context, unsigned index) {
  if (context == nullptr || context->image == nullptr || index > 1) return 0;
  std::uint32_t value;
  // Reads the image's strap words, not the straps copy, so a value given to biosSetStrap shows
  // here only after biosProgram has written it.
  loadLittleEndian(value, context->image + flashSize(context) - 16 + 4 * index, 4);
  return value;
}

int biosSetStrap(BiosContext* context, unsigned index, std::uint32_t value) {
  // Only indexes 0 and 1 exist; any other index returns 0 and changes nothing.
  if (context == nullptr || index > 1) return 0;
  (index == 0 ? context->straps.strap0 : context->straps.strap1) = value;
  return 1;
}

std::uint32_t biosGetSubsystemWord(BiosContext* context) { return context != nullptr ? context->subsystemWord : 0; }

std::uint8_t biosPinsRead8(BiosContext* context, std::uint32_t offset) {
  return static_cast<std::uint8_t>(readPins(context, offset, 1));
}
std::uint16_t biosPinsRead16(BiosContext* context, std::uint32_t offset) {
  return static_cast<std::uint16_t>(readPins(context, offset, 2));
}
std::uint32_t biosPinsRead32(BiosContext* context, std::uint32_t offset) { return readPins(context, offset, 4); }
void biosPinsWrite8(BiosContext* context, std::uint32_t offset, std::uint32_t value) {
  writePins(context, offset, value, 1);
}
void biosPinsWrite16(BiosContext* context, std::uint32_t offset, std::uint32_t value) {
  writePins(context, offset, value, 2);
}
void biosPinsWrite32(BiosContext* context, std::uint32_t offset, std::uint32_t value) {
  writePins(context, offset, value, 4);
}

void biosPinsWriteString(BiosContext* context, std::uint32_t offset, const char* text) {
  if (context == nullptr || text == nullptr) return;
  // Counts the terminating zero. The string is written only if all of it fits, so "AB" needs 3
  // bytes of room; otherwise nothing is written.
  const auto size = static_cast<std::uint32_t>(std::strlen(text) + 1);
  if (inPins(context, offset, size)) std::memcpy(context->pins + offset, text, size);
}

int biosFixPinsChecksum(BiosContext* context) {
  if (context == nullptr) return BIOS_ERR_NULL_CONTEXT;
  return biosSetPinsChecksum(pinsSpan(context));
}

int biosHasTailMirror(BiosContext* context) {
  return context != nullptr && biosPinsHasTailMirror(pinsBytes(context)) ? 1 : 0;
}

int biosMirrorPinsToTail(BiosContext* context) {
  if (biosHasTailMirror(context) == 0) return 0;
  // Copies the mirror into the tail copy, not the image; it reaches the flash through biosProgram.
  return biosCopyPinsMirror(pinsBytes(context), MutableBytes(context->tail.bytes, kTailBlockSize));
}

int biosReloadTail(BiosContext* context) {
  if (context == nullptr || context->image == nullptr) return 0;
  context->tail.length = kTailBlockSize;
  // The tail is the last kTailBlockSize bytes of the part. Reloading it discards earlier changes
  // made with biosSetTail or the mirror.
  context->tail.offset = static_cast<std::int32_t>(flashSize(context) - kTailBlockSize);
  std::memcpy(context->tail.bytes, context->image + context->tail.offset, kTailBlockSize);
  return 1;
}

int biosGetTail(BiosContext* context, std::uint8_t* buffer, std::uint32_t length) {
  // Fails on a record that was never opened, because tail.length is still 0.
  if (context == nullptr || buffer == nullptr || length > context->tail.length) return 0;
  std::memcpy(buffer, context->tail.bytes, length);
  return 1;
}

int biosSetTail(BiosContext* context, const std::uint8_t* data, std::uint32_t length) {
  if (context == nullptr || data == nullptr || length > context->tail.length) return 0;
  // The block is erased to 0xFF first, so data shorter than the block leaves the rest erased.
  std::memset(context->tail.bytes, 0xFF, kTailBlockSize);
  std::memcpy(context->tail.bytes, data, length);
  return 1;
}

int biosGetTailLength(BiosContext* context, std::uint32_t* out) {
  if (context == nullptr || out == nullptr) return 0;
  *out = context->tail.length;
  return 1;
}

int biosGetTailOffset(BiosContext* context, std::int32_t* out) {
  if (context == nullptr || out == nullptr) return 0;
  *out = context->tail.offset;
  return 1;
}

bool biosCheckFileImage(const std::uint8_t* image, std::uint32_t length, bool skipSignature) {
  // A null pointer is refused here, before the span overload runs.
  return image != nullptr && biosCheckFileImage(Bytes(image, length), skipSignature);
}

bool biosFileMatchesBoard(PciLocation location, const std::uint8_t* image, std::uint32_t length) {
  if (image == nullptr) return false;
  std::uint32_t ids = 0xFFFFFFFF;
  hw::hw.csReadDword(location, 0, &ids);
  const std::optional<std::uint16_t> fileDevice = biosImageDeviceId(Bytes(image, length));
  // The board's device id is the upper 16 bits of the dword at config offset 0, and the file must
  // carry a device id that matches it.
  return fileDevice.has_value() && *fileDevice == (ids >> 16);
}

}  // namespace tvk::bios
