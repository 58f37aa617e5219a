// The two builds of the BIOS layer. Quellar links the full build; the three
// fix tools link the fix tools' build, which knows no Elmira chips and keeps
// the PINS checksum at byte 511 whatever the PINS version says. The build is
// chosen by one compile definition, TVK_FIXTOOLS_PROFILE=1, and read
// everywhere through kBiosProfile.
#pragma once

#include <cstddef>

namespace tvk::bios {

struct BiosProfile {
  bool elmiraFamily;                      // Elmira chips have a family
  bool pinsChecksumAlwaysAt511;           // ignore the PINS version word
};

#if defined(TVK_FIXTOOLS_PROFILE) && TVK_FIXTOOLS_PROFILE
inline constexpr BiosProfile kBiosProfile{.elmiraFamily = false, .pinsChecksumAlwaysAt511 = true};
#else
inline constexpr BiosProfile kBiosProfile{.elmiraFamily = true, .pinsChecksumAlwaysAt511 = false};
#endif

}  // namespace tvk::bios
