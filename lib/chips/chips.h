// The graphics chips the tools serve: one row per PCI device ID. This table
// is the only place that knows a chip's family, which build of the tools
// serves it, whether its BAR0 may be 64 bits wide, and where its family keeps
// the product information fields that the tools read by position. Every layer
// asks it; nothing else compares device IDs.
//
// The tools come in two builds of the same sources: the full one (the update
// utility) and the fix tools' one, which serves no Elmira chip and keeps the
// PINS checksum at byte 511 whatever the PINS version says. The build is
// chosen by one compile definition, TVK_FIXTOOLS_PROFILE=1, read here only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "tvk_config.h"

namespace tvk::chips {

enum class ChipFamily { None, Corvalin, Dorvan, Brevon, Calder, Elmira };

// The two layouts of the product information structure: the Corvalin group
// (Corvalin, Dorvan, Brevon, Calder) and Elmira. The layout chooses the
// parameter file's field table and the BIOS context's family handlers.
enum class PinsLayout { CorvalinGroup, Elmira };

// Where a layout keeps the fields that the tools read by position.
struct PinsFields {
  std::uint16_t serialOffset;     // the 16-byte serial number
  std::uint16_t parfileIdOffset;  // the parameter file ID word
  std::uint16_t pcbOffset;        // the PCB information word
};
inline constexpr PinsFields kCorvalinGroupFields{.serialOffset = 12, .parfileIdOffset = 10, .pcbOffset = 34};
inline constexpr PinsFields kElmiraFields{.serialOffset = 22, .parfileIdOffset = 20, .pcbOffset = 44};

constexpr const PinsFields& fieldsOf(PinsLayout layout) {
  return layout == PinsLayout::Elmira ? kElmiraFields : kCorvalinGroupFields;
}

struct Chip {
  std::uint16_t deviceId;
  ChipFamily family;
  std::string_view familyName;  // as the parameter file writes it
  PinsLayout layout;
  bool inFixTools;        // the fix tools' build serves it
  bool bar64Tested;       // a 64-bit BAR0 moves the register window's BAR
  bool strapMarksSecond;  // strap 0 bit 0 clear: the second chip of a board

  constexpr const PinsFields& fields() const { return fieldsOf(layout); }
};

namespace detail {
constexpr Chip corvalinGroup(std::uint16_t id, ChipFamily family, std::string_view name, bool bar64) {
  return {id, family, name, PinsLayout::CorvalinGroup, true, bar64, false};
}
constexpr Chip elmira(std::uint16_t id, bool bar64, bool strapMarksSecond) {
  return {id, ChipFamily::Elmira, "Elmira", PinsLayout::Elmira, false, bar64, strapMarksSecond};
}
}  // namespace detail

inline constexpr std::array<Chip, 7> kChips{
    detail::corvalinGroup(config::TVK_DEVID_CORVALIN_1, ChipFamily::Corvalin, "Corvalin", false),
    detail::corvalinGroup(config::TVK_DEVID_CORVALIN_2, ChipFamily::Corvalin, "Corvalin", false),
    detail::elmira(config::TVK_DEVID_ELMIRA_1, true, true),
    detail::elmira(config::TVK_DEVID_ELMIRA_2, false, false),
    detail::corvalinGroup(config::TVK_DEVID_DORVAN, ChipFamily::Dorvan, "Dorvan", false),
    detail::corvalinGroup(config::TVK_DEVID_BREVON, ChipFamily::Brevon, "Brevon", true),
    detail::corvalinGroup(config::TVK_DEVID_CALDER, ChipFamily::Calder, "Calder", true),
};

// The build this code is compiled for.
enum class Build { Full, FixTools };
#if defined(TVK_FIXTOOLS_PROFILE) && TVK_FIXTOOLS_PROFILE
inline constexpr Build kBuild = Build::FixTools;
#else
inline constexpr Build kBuild = Build::Full;
#endif

// The row of a device ID in a build, or nullptr when that build does not
// serve it.
constexpr const Chip* findChipIn(Build build, std::uint16_t deviceId) {
  for (const Chip& chip : kChips)
    if (chip.deviceId == deviceId) return build == Build::Full || chip.inFixTools ? &chip : nullptr;
  return nullptr;
}
constexpr const Chip* findChip(std::uint16_t deviceId) { return findChipIn(kBuild, deviceId); }

// What differs between the builds beyond the rows they serve.
struct BuildRules {
  bool pinsChecksumAlwaysAt511;  // ignore the PINS version word
  bool serialAlwaysAt12;         // read the serial number there whatever the chip
};
inline constexpr BuildRules kBuildRules{.pinsChecksumAlwaysAt511 = kBuild == Build::FixTools,
                                        .serialAlwaysAt12 = kBuild == Build::FixTools};

constexpr bool isCorvalinGroup(ChipFamily family) {
  return family != ChipFamily::None && family != ChipFamily::Elmira;
}

}  // namespace tvk::chips
