#include "hwaccess.h"

#include <cstring>
#include <type_traits>

namespace tvk::hw {

HwAccess hw;

int hwBind(platform::LibHandle module) { return hwBind(module, platform::platform()); }

int hwBind(platform::LibHandle module, platform::Platform& os) {
  if (module == nullptr) return 1;
  forEachSlot(hw, [&](auto& slot, const char* name) {
    using Fn = std::remove_reference_t<decltype(slot)>;
    platform::ProcAddr found = os.procAddress(module, name);
    slot = found != nullptr ? reinterpret_cast<Fn>(found) : hwStub<Fn>;
  });
  return 1;
}

int hwUnbind() {
  forEachSlot(hw, [](auto& slot, const char*) {
    slot = hwStub<std::remove_reference_t<decltype(slot)>>;
  });
  return 1;
}

namespace {
PciLocation locationOf(const void* object) {
  PciLocation location;
  std::memcpy(&location, object, sizeof location);
  return location;
}
}  // namespace

std::int32_t objCfgRead8(const void* object, std::uint32_t offset, std::uint8_t* out) {
  return hw.csReadByte(locationOf(object), offset, out);
}
std::int32_t objCfgRead16(const void* object, std::uint32_t offset, std::uint16_t* out) {
  return hw.csReadWord(locationOf(object), offset, out);
}
std::int32_t objCfgRead32(const void* object, std::uint32_t offset, std::uint32_t* out) {
  return hw.csReadDword(locationOf(object), offset, out);
}
std::int32_t objCfgWrite8(const void* object, std::uint32_t offset, std::uint32_t value) {
  return hw.csWriteByte(locationOf(object), offset, value);
}
std::int32_t objCfgWrite16(const void* object, std::uint32_t offset, std::uint32_t value) {
  return hw.csWriteWord(locationOf(object), offset, value);
}
std::int32_t objCfgWrite32(const void* object, std::uint32_t offset, std::uint32_t value) {
  return hw.csWriteDword(locationOf(object), offset, value);
}

}  // namespace tvk::hw
