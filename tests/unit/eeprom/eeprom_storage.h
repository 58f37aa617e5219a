// Caller-side storage of one SerialEeprom, allocated as the layer's users
// do: eeObjectSize() bytes, filled by eeInit.
#pragma once

#include <cstddef>
#include <memory>

#include "eeprom.h"

namespace tvk::ee::test {

class EepromStorage {
 public:
  EepromStorage() : bytes_(std::make_unique<std::byte[]>(eeObjectSize())) {}
  SerialEeprom* get() { return reinterpret_cast<SerialEeprom*>(bytes_.get()); }

 private:
  std::unique_ptr<std::byte[]> bytes_;
};

}  // namespace tvk::ee::test
