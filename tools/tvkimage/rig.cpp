/*
 * Turns a 128 KB flash backup into a simulated machine folder. runMachine parses the arguments,
 * reads and size-checks the backup, and takes the chip's device ID from the image unless
 * --device-id overrides it. It then writes the unchanged backup as board.bin and a hand-built
 * machine.json that names the board's bus, device, device ID, flash part and optional subsystem
 * word. When the board is off bus 0, machine.json also names one bridge reaching that bus. Nothing
 * is overwritten: both names must be free before either file is written.
 */
#include "rig.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "image_builder.h"
#include "image_layout.h"
#include "tool.h"

namespace tvk::imagetool {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "tvkimage machine";
constexpr std::size_t kFlashSize = imagebuilder::kFlashImageSize;
constexpr std::array<std::string_view, 4> kParts{"AT25F1024", "PM25LV010", "SST25VF010", "SA25F010"};
constexpr const char* kMachineName = "machine.json";
constexpr const char* kImageName = "board.bin";
// Marks "no subsystem word": machineText omits the field for this value, so an image whose
// subsystem word reads 0xFFFFFFFF is treated like one without any.
constexpr std::uint32_t kErasedWord = 0xFFFFFFFFu;

// The defaults (first flash part, bus 1, device 0) are the ones the help text shows; deviceId
// stays empty unless --device-id is given.
struct RigArgs {
  std::string backup;
  std::string folder;
  std::string part{kParts[0]};
  std::optional<std::uint16_t> deviceId;
  unsigned bus = 1;
  unsigned device = 0;
  bool help = false;
};

// Zero-pads to at least `digits` upper-case hex digits after "0x": hex(0x1A, 4) gives "0x001A".
// The 16-byte buffer fits the widest use here, "0x" plus 8 digits and the terminator.
std::string hex(unsigned value, int digits) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "0x%0*X", digits, value);
  return text.data();
}

void printHelp(std::ostream& os) {
  os << "usage: tvkimage machine BACKUP FOLDER [--flash PART] [--device-id ID] [--bus N] [--device N]\n"
     << "Makes FOLDER a simulated machine with one board that holds a copy of BACKUP\n"
     << "(a " << kFlashSize << "-byte backup of a board's flash): " << kMachineName << " and " << kImageName
     << ".\n"
     << "Rehearse an update on it with TVK_SIM_MACHINE=FOLDER/" << kMachineName << ".\n\n"
     << "  --flash PART     the flash part: AT25F1024, PM25LV010, SST25VF010 or SA25F010 (AT25F1024)\n"
     << "  --device-id ID   PCI device ID of the chip (the one the backup's image is made for)\n"
     << "  --bus N          PCI bus of the board, behind a bridge on bus 0 when not 0 (1)\n"
     << "  --device N       PCI device number of the board, 0 to 31 (0)\n";
}

// Takes the value of an option, given as "--name value" or "--name=value".
std::optional<std::string_view> optionValue(std::span<const std::string> args, std::size_t& i,
                                            std::string_view name) {
  const std::string_view arg = args[i];
  // In the "--name=value" form the value is everything after '='. Otherwise the next argument is
  // taken verbatim, even if it starts with '-', and i advances so the caller's loop skips it.
  if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  if (i + 1 < args.size()) return args[++i];
  return std::nullopt;
}

std::string parse(std::span<const std::string> args, RigArgs& parsed) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Help wins as soon as it is seen, ignoring later arguments; earlier ones have already been
    // checked.
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      return {};
    }
    // Requires an exact match or '=' right after the name, so "--device" does not match
    // "--device-id", where the next character is '-'.
    const auto is = [&](std::string_view name) {
      return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
    };
    if (is("--flash") || is("--device-id") || is("--bus") || is("--device")) {
      const std::string_view name = arg.substr(0, arg.find('='));
      const auto value = optionValue(args, i, name);
      if (!value) return std::string(name) + " needs a value";
      if (name == "--flash") {
        bool known = false;
        for (std::string_view p : kParts) known = known || p == *value;
        if (!known) return "--flash expects AT25F1024, PM25LV010, SST25VF010 or SA25F010";
        parsed.part = std::string(*value);
      } else if (name == "--device-id") {
        const auto id = parseNumber(*value, 0xFFFF);
        if (!id) return "--device-id expects a number from 0 to 0xFFFF";
        parsed.deviceId = static_cast<std::uint16_t>(*id);
      } else {
        // --bus and --device share this branch: a bus is 0 to 255, a PCI device number 0 to 31.
        const std::uint64_t max = name == "--bus" ? 255 : 31;
        const auto n = parseNumber(*value, max);
        if (!n) return std::string(name) + " expects a number from 0 to " + std::to_string(max);
        (name == "--bus" ? parsed.bus : parsed.device) = static_cast<unsigned>(*n);
      }
      continue;
    }
    if (arg.size() > 1 && arg.starts_with('-')) return "unknown option '" + std::string(arg) + "'";
    files.emplace_back(arg);
  }
  // A lone "-" also counts as a positional argument; the first is the backup, the second the
  // folder.
  if (files.size() != 2) return "expects a backup file and a folder";
  parsed.backup = files[0];
  parsed.folder = files[1];
  return {};
}

// `subsystem` is the image's subsystem word; an erased one leaves the board's default.
std::string machineText(const RigArgs& a, std::uint16_t deviceId, std::uint32_t subsystem) {
  std::string board = "    { \"bus\": " + std::to_string(a.bus) + ", \"device\": " + std::to_string(a.device) +
                      ", \"deviceId\": \"" + hex(deviceId, 4) + "\"";
  if (subsystem != kErasedWord) board += ", \"subsystem\": \"" + hex(subsystem, 8) + "\"";
  board += ", \"flash\": \"" + a.part + "\", \"image\": \"" + kImageName + "\" }";
  std::string text = "{\n  \"boards\": [\n" + board + "\n  ]";
  // A board off bus 0 is reached through a bridge at bus 0, device 1, whose secondary and
  // subordinate bus are both the board's bus: --bus 3 gives 3 and 3.
  if (a.bus != 0) {
    text += ",\n  \"bridges\": [\n    { \"bus\": 0, \"device\": 1, \"secondary\": " + std::to_string(a.bus) +
            ", \"subordinate\": " + std::to_string(a.bus) + " }\n  ]";
  }
  return text + "\n}\n";
}

// Used for refusals after the arguments were accepted, so it prints no help and returns
// kExitFailure rather than kExitUsage.
int fail(std::ostream& err, const std::string& fault) {
  err << kProgram << ": " << fault << "\n";
  return kExitFailure;
}

}  // namespace

int runMachine(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  RigArgs a;
  if (std::string fault = parse(args, a); !fault.empty()) {
    err << kProgram << ": " << fault << "\n\n";
    printHelp(err);
    return kExitUsage;
  }
  if (a.help) {
    printHelp(out);
    return kExitOk;
  }
  // Bus 0, device 1 is the slot machineText gives the bridge whenever the board is off bus 0, so
  // the board itself may not take it.
  if (a.bus == 0 && a.device == 1) return fail(err, "bus 0, device 1 is where the bridge would be; choose another");

  std::error_code ec;
  if (!fs::is_regular_file(a.backup, ec)) return fail(err, a.backup + ": no such file");
  const std::uintmax_t size = fs::file_size(a.backup, ec);
  // If file_size fails, ec supplies the message; otherwise the actual size is shown. Anything but
  // exactly 131072 bytes is refused, a 64 KB BIOS file included.
  if (ec || size != kFlashSize) {
    return fail(err, a.backup + ": " + (ec ? ec.message() : std::to_string(size) + " bytes") +
                         "; a backup of a board's flash holds exactly " + std::to_string(kFlashSize) + " bytes");
  }
  std::vector<std::uint8_t> image(kFlashSize);
  std::ifstream in(a.backup, std::ios::binary);
  in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (in.gcount() != static_cast<std::streamsize>(kFlashSize)) return fail(err, a.backup + ": cannot be read");

  const std::optional<std::uint16_t> imageDevice = bios::biosImageDeviceId(image);
  // An explicit --device-id overrides the image; the image's own ID is used only when none is
  // given.
  const std::optional<std::uint16_t> deviceId = a.deviceId ? a.deviceId : imageDevice;
  if (!deviceId) {
    return fail(err, a.backup + ": the image names no PCI device ID (a damaged backup?); give the chip's with --device-id");
  }
  const bios::ChipFamily family = bios::biosChipFamily(*deviceId);
  if (family == bios::ChipFamily::None) {
    return fail(err, "device ID " + hex(*deviceId, 4) + " belongs to no supported chip family" +
                         (a.deviceId ? std::string() : "; give the chip's with --device-id"));
  }
  const std::uint32_t subsystem = bios::biosImageSubsystemWord(image).value_or(kErasedWord);

  // The rig is made beside nothing: it never replaces a file, least of all
  // the backup itself.
  const fs::path folder(a.folder);
  const fs::path machine = folder / kMachineName;
  const fs::path copy = folder / kImageName;
  for (const fs::path& p : {machine, copy}) {
    // symlink_status, not status, so a dangling symlink at either name also counts as existing and
    // is never written through.
    if (fs::exists(fs::symlink_status(p, ec))) return fail(err, p.string() + " exists already; choose another folder");
  }
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    return fail(err, "cannot make the folder " + a.folder + (ec ? ": " + ec.message() : std::string()));
  }
  std::string fault;
  // The copy is written before machine.json; if the second write fails the copy is removed again,
  // so a failure leaves no board.bin without the machine file that names it.
  if (!writeFileAtomically(copy.string(), image, fault)) return fail(err, fault);
  const std::string text = machineText(a, *deviceId, subsystem);
  if (!writeFileAtomically(machine.string(),
                           std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), fault)) {
    fs::remove(copy, ec);
    return fail(err, fault);
  }
  out << "wrote " << machine.string() << ": one " << bios::biosFamilyName(family) << " board (device ID "
      << hex(*deviceId, 4) << ") at bus " << a.bus << ", device " << a.device << " with an " << a.part
      << " holding " << copy.string() << ", a copy of " << a.backup << "\n"
      << "rehearse with: TVK_SIM_MACHINE=" << fs::absolute(machine).string() << " quellar -k NEW.BIN\n";
  return kExitOk;
}

}  // namespace tvk::imagetool
