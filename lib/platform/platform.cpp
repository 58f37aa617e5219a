#include "platform.h"

namespace tvk::platform {

namespace {
Platform* current = nullptr;
}

Platform& platform() { return current != nullptr ? *current : hostPlatform(); }

Platform* setPlatform(Platform* p) {
  Platform* previous = current;
  current = p;
  return previous;
}

}  // namespace tvk::platform
