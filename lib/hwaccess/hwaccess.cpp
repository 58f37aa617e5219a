/*
 * Defines the process-wide hardware table and fills or clears its slots: binding looks up each
 * slot's export name through the platform, and unbinding puts the stubs back.
 */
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
    // A missing export falls back to the stub, so each slot stays callable.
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

}  // namespace tvk::hw
