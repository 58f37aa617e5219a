/*
 * Runs the tvkimage command line and holds helpers shared with the machine subcommand. runTool
 * picks a subcommand from kCommands by the first argument and passes it the rest. runBuild matches
 * arguments against the kBuildOptions table; each row's setter parses one value into the
 * ImageOptions held in a BuildJob. buildImage then judges the options together, and the image is
 * written through writeFileAtomically.
 */
#include "tool.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>

#include "image_builder.h"
#include "examine.h"
#include "rig.h"

namespace tvk::imagetool {
namespace {

namespace ib = tvk::imagebuilder;

constexpr std::string_view kProgram = "tvkimage";

// ---- build ----------------------------------------------------------------

struct BuildJob {
  // output stays empty until --output or -o is given, and runBuild refuses to build without it.
  ib::ImageOptions image;
  std::string output;
};

// Applies an option's value; returns why the value is refused, or "".
using Setter = std::string (*)(BuildJob&, std::string_view);

// One row drives both parsing in runBuild and the listing in printBuildHelp. An empty arg marks a
// flag, which runBuild refuses to give a value.
struct BuildOption {
  std::string_view name;
  std::string_view arg;  // empty for an option without a value
  std::string_view help;
  Setter set;
};

// The bound defaults to the field type's maximum: for a uint8_t field "0x100" is refused because
// 256 exceeds 255. On refusal the field is left untouched.
template <typename T>
std::string number(T& field, std::string_view text,
                   std::uint64_t max = std::numeric_limits<T>::max()) {
  const auto n = parseNumber(text, max);
  if (!n) return "expects a number from 0 to " + std::to_string(max);
  field = static_cast<T>(*n);
  return {};
}

// Chosen over the overload above for optional fields. It parses into a plain T first, so a refused
// value leaves the optional as it was.
template <typename T>
std::string number(std::optional<T>& field, std::string_view text) {
  T value{};
  std::string error = number(value, text);
  if (error.empty()) field = value;
  return error;
}

// Splits "a<sep>b<sep>..." into exactly N numbers, each within its maximum.
template <std::size_t N>
std::optional<std::array<std::uint64_t, N>> splitNumbers(
    std::string_view text, char sep, const std::array<std::uint64_t, N>& max) {
  std::array<std::uint64_t, N> parts{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t end = text.find(sep);
    const bool last = i + 1 == N;
    if (last != (end == std::string_view::npos)) return std::nullopt;
    const auto n = parseNumber(text.substr(0, end), max[i]);
    if (!n) return std::nullopt;
    parts[i] = *n;
    if (!last) text.remove_prefix(end + 1);
  }
  return parts;
}

// Matching is exact and case-sensitive; the error lists every name in table order, e.g. "expects
// one of 64k, 128k".
template <typename Enum, std::size_t N>
std::string choice(Enum& field, std::string_view text,
                   const std::array<std::pair<std::string_view, Enum>, N>& names) {
  for (const auto& [name, value] : names) {
    if (text == name) {
      field = value;
      return {};
    }
  }
  std::string list;
  for (const auto& [name, value] : names) list += (list.empty() ? "" : ", ") + std::string(name);
  return "expects one of " + list;
}

template <typename Enum, std::size_t N>
std::string choice(std::optional<Enum>& field, std::string_view text,
                   const std::array<std::pair<std::string_view, Enum>, N>& names) {
  Enum value{};
  std::string error = choice(value, text, names);
  if (error.empty()) field = value;
  return error;
}

constexpr std::array<std::pair<std::string_view, ib::McsMode>, 3> kMcsNames = {{
    {"present", ib::McsMode::Present},
    {"absent", ib::McsMode::Absent},
    {"damaged", ib::McsMode::Damaged},
}};
constexpr std::array<std::pair<std::string_view, ib::Breakage>, 3> kBreakNames = {{
    {"none", ib::Breakage::None},
    {"rom-checksum", ib::Breakage::RomChecksum},
    {"pins-checksum", ib::Breakage::PinsChecksum},
}};
constexpr std::array<std::pair<std::string_view, ib::ImageSize>, 2> kSizeNames = {{
    {"64k", ib::ImageSize::BiosFile64K},
    {"128k", ib::ImageSize::Flash128K},
}};

// All three fields are set or none, since splitNumbers refuses the whole text before anything is
// assigned.
std::string setVersion(BuildJob& job, std::string_view text) {
  const auto v = splitNumbers<3>(text, '.', {15, 15, 255});
  if (!v) return "expects MAJOR.MINOR.BUILD (0-15, 0-15, 0-255)";
  job.image.versionMajor = static_cast<std::uint8_t>((*v)[0]);
  job.image.versionMinor = static_cast<std::uint8_t>((*v)[1]);
  job.image.versionBuild = static_cast<std::uint8_t>((*v)[2]);
  return {};
}

std::string setDate(BuildJob& job, std::string_view text) {
  const auto d = splitNumbers<3>(text, '-', {2127, 12, 31});
  if (!d || (*d)[0] < 2000 || (*d)[1] < 1 || (*d)[2] < 1)
    return "expects YYYY-MM-DD with a year from 2000 to 2127";
  const auto [year, month, day] = *d;
  // Year minus 2000 goes in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4. 2009-03-14
  // gives 0x1200 | 0x60 | 0xE = 0x126E, the default. Seven year bits are why the year stops at
  // 2127.
  job.image.programDate = static_cast<std::uint16_t>(((year - 2000) << 9) | (month << 5) | day);
  return {};
}

std::string setPcb(BuildJob& job, std::string_view text) {
  // Text without '-' is the raw 16-bit word.
  if (text.find('-') == std::string_view::npos) return number(job.image.pcbInfo, text);
  const auto p = splitNumbers<2>(text, '-', {4095, 15});
  if (!p) return "expects NUMBER-REVISION (0-4095, 0-15) or a 16-bit word";
  // The number goes in the top 12 bits and the revision in the low 4: 123-1 gives 0x7B0 | 1 =
  // 0x7B1, the default.
  job.image.pcbInfo = static_cast<std::uint16_t>(((*p)[0] << 4) | (*p)[1]);
  return {};
}

// Setters of one field of the image options.
template <auto Field>
std::string setNumber(BuildJob& job, std::string_view text) {
  // Field is a pointer to an ImageOptions member; overload resolution picks the optional form of
  // number for optional members, so one setter serves both kinds.
  return number(job.image.*Field, text);
}

template <auto Field, const auto& Names>
std::string setChoice(BuildJob& job, std::string_view text) {
  return choice(job.image.*Field, text, Names);
}

template <auto Field>
std::string setFlag(BuildJob& job, std::string_view) {
  // The value is ignored: runBuild has already refused one, and a flag can only turn its field on.
  job.image.*Field = true;
  return {};
}

template <auto Field>
std::string setText(BuildJob& job, std::string_view text) {
  job.image.*Field = std::string(text);
  return {};
}

// Rows are listed in help in this order. Setter is a plain function pointer, so each entry must be
// a function or a captureless lambda.
constexpr std::array kBuildOptions = {
    BuildOption{"--output", "FILE", "file to write (also -o); replaced only when complete",
               [](BuildJob& j, std::string_view v) {
                 j.output = std::string(v);
                 return std::string();
               }},
    BuildOption{"--size", "64k|128k", "a 64 KB BIOS file or a 128 KB flash image (128k)",
               setChoice<&ib::ImageOptions::size, kSizeNames>},
    BuildOption{"--device-id", "ID", "PCI device ID of the chip (Corvalin 1)",
               setNumber<&ib::ImageOptions::deviceId>},
    BuildOption{"--product-id", "XYZ", "three-character product ID (R20)",
               setText<&ib::ImageOptions::productId>},
    BuildOption{"--bios-version", "M.m.B", "major, minor (0-15) and build (0-255) (1.0.1)",
               setVersion},
    BuildOption{"--label", "TEXT", "version label shown after the version (STD)",
               setText<&ib::ImageOptions::versionLabel>},
    BuildOption{"--rom-blocks", "N", "ROM length in 512-byte blocks, 64 or more (112)",
               setNumber<&ib::ImageOptions::romBlocks>},
    BuildOption{"--zero-signature", "", "leave bytes 0 and 1 zero, as on a second chip",
               setFlag<&ib::ImageOptions::zeroSignature>},
    BuildOption{"--pins-length", "512|1024", "PINS length (Elmira 1024, others 512)",
               setNumber<&ib::ImageOptions::pinsLength>},
    BuildOption{"--pins-version", "N", "PINS version word (Elmira 2050, others 700)",
               setNumber<&ib::ImageOptions::pinsVersion>},
    BuildOption{"--pins-offset", "N", "image offset of the PINS (0x7800)",
               setNumber<&ib::ImageOptions::pinsOffset>},
    BuildOption{"--serial", "TEXT", "serial number, up to 16 characters (SN00000001)",
               setText<&ib::ImageOptions::serialNumber>},
    BuildOption{"--pcb", "N-R|WORD", "PCB number and revision, or the raw word (123-1)", setPcb},
    BuildOption{"--date", "YYYY-MM-DD", "programming date (2009-03-14)", setDate},
    BuildOption{"--counter", "N", "programming counter (1)",
               setNumber<&ib::ImageOptions::programCounter>},
    BuildOption{"--pins148", "BYTE", "PINS byte 148; bit 7: TV output (0x80)",
               setNumber<&ib::ImageOptions::pinsByte148>},
    BuildOption{"--pins160", "BYTE", "PINS byte 160; bits 4-6: fix tool options (0x00)",
               setNumber<&ib::ImageOptions::pinsByte160>},
    BuildOption{"--pins161", "BYTE", "PINS byte 161; bit 0: PAL, bit 6: an option (0x01)",
               setNumber<&ib::ImageOptions::pinsByte161>},
    BuildOption{"--pins417", "BYTE", "PINS byte 417; board code (0x03)",
               setNumber<&ib::ImageOptions::pinsByte417>},
    BuildOption{"--mcs", "present|absent|damaged",
               "calibration structure after the ROM (flash image: present, file: absent)",
               setChoice<&ib::ImageOptions::mcs, kMcsNames>},
    BuildOption{"--mcs-length", "N", "length of the calibration structure, 64 or more (256)",
               setNumber<&ib::ImageOptions::mcsLength>},
    BuildOption{"--pins-length-word", "N", "the length the PINS states in its word 2 (its length)",
               setNumber<&ib::ImageOptions::pinsLengthWord>},
    BuildOption{"--free-layout", "",
               "place ROM, PINS and MCS where the options say, even over each other, for negative tests",
               setFlag<&ib::ImageOptions::freeLayout>},
    BuildOption{"--strap0", "WORD", "strap word 0, flash image only (0x00000001)",
               setNumber<&ib::ImageOptions::strap0>},
    BuildOption{"--strap1", "WORD", "strap word 1, flash image only (0x00000000)",
               setNumber<&ib::ImageOptions::strap1>},
    BuildOption{"--subsystem", "WORD", "subsystem word, flash image only (0x0001 and vendor)",
               setNumber<&ib::ImageOptions::subsystemWord>},
    BuildOption{"--break", "none|rom-checksum|pins-checksum",
               "damage one checksum on purpose, for negative tests",
               setChoice<&ib::ImageOptions::breakage, kBreakNames>},
};

void printBuildHelp(std::ostream& os) {
  os << "usage: " << kProgram << " build --output FILE [OPTIONS]\n"
     << "Writes a BIOS image built from the options; defaults in parentheses.\n"
     << "Numbers are decimal or hexadecimal with 0x.\n\n";
  for (const BuildOption& o : kBuildOptions) {
    os << "  " << o.name;
    if (!o.arg.empty()) os << " " << o.arg;
    os << "\n      " << o.help << "\n";
  }
}

int buildUsageError(std::ostream& err, const std::string& fault) {
  err << kProgram << " build: " << fault << "\n\n";
  printBuildHelp(err);
  return kExitUsage;
}

// Options apply in the order given, so a repeated option keeps its last value. Setters check only
// their own value; buildImage checks how the options fit together.
int runBuild(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  BuildJob job;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      printBuildHelp(out);
      return kExitOk;
    }
    // The '=' form applies only to arguments starting with "--", so -o takes its value from the
    // next argument and "-o=FILE" is an unknown argument.
    std::string_view name = arg == "-o" ? std::string_view("--output") : arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // The lookup uses the name with any "=value" removed, so "--size=64k" finds the --size row.
    const auto option = std::ranges::find(kBuildOptions, name, &BuildOption::name);
    if (option == kBuildOptions.end())
      return buildUsageError(err, "unknown argument '" + std::string(arg) + "'");
    if (option->arg.empty()) {
      if (value) return buildUsageError(err, std::string(name) + " takes no value");
    } else if (!value) {
      // The next argument becomes the value verbatim, even if it looks like an option.
      if (i + 1 == args.size()) return buildUsageError(err, std::string(name) + " needs a value");
      value = args[++i];
    }
    if (std::string fault = option->set(job, value.value_or("")); !fault.empty())
      return buildUsageError(err, std::string(name) + " " + fault);
  }
  if (job.output.empty()) return buildUsageError(err, "--output is required");

  // A refusal from buildImage counts as a usage error, with help and kExitUsage; a failed write
  // gives kExitFailure without help.
  const ib::BuildResult built = ib::buildImage(job.image);
  if (!built.ok()) return buildUsageError(err, built.error);
  std::string fault;
  if (!writeFileAtomically(job.output, built.image, fault)) {
    err << kProgram << " build: " << fault << "\n";
    return kExitFailure;
  }
  out << "wrote " << job.output << " (" << built.image.size() << " bytes)\n";
  return kExitOk;
}

// ---- subcommands ----------------------------------------------------------

struct Command {
  std::string_view name;
  std::string_view summary;
  int (*run)(std::span<const std::string>, std::ostream&, std::ostream&);
};

// The order here is also the order of the usage listing.
constexpr std::array kCommands = {
    Command{"build", "write a BIOS file or flash image built from options", runBuild},
    Command{"info", "show what a BIOS file or flash backup holds", runInfo},
    Command{"check", "test whether a BIOS file would be accepted for an update", runCheck},
    Command{"machine", "make a simulated machine from a board's backup, to rehearse an update on", runMachine},
};

void printUsage(std::ostream& os) {
  os << "usage: " << kProgram << " COMMAND [OPTIONS]\n\ncommands:\n";
  for (const Command& c : kCommands) os << "  " << c.name << "\t" << c.summary << "\n";
  os << "\nRun '" << kProgram << " COMMAND --help' for the options of a command.\n";
}

}  // namespace

std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max) {
  int base = 10;
  // Only "0x" or "0X" followed by more text switches to base 16. "0x" alone stays decimal, where
  // from_chars stops after the 0 and the leftover 'x' makes it fail.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // Refused: empty text, any sign, more than 64 bits, trailing characters and anything above max.
  // With max 31, "0x1F" gives 31 and "0x20" is refused.
  if (text.empty() || ec != std::errc() || ptr != end || value > max) return std::nullopt;
  return value;
}

// Writes to path plus ".tvkimage-tmp" and renames that over path, so the target changes only after
// the full content was written; an existing file of the temp name is truncated and reused. On
// failure, error says why, the temp file is removed and false is returned.
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::string& error) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path temp = target;
  temp += ".tvkimage-tmp";
  std::error_code ec;
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file) {
      error = "cannot create " + temp.string();
      return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    // Checked after close so that errors while flushing buffered data are caught too.
    if (!file) {
      fs::remove(temp, ec);
      error = "cannot write " + temp.string();
      return false;
    }
  }
  // std::filesystem::rename replaces an existing target; until here the target keeps its old
  // content.
  fs::rename(temp, target, ec);
  if (ec) {
    error = "cannot replace " + path + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

// With no arguments, usage goes to err with kExitUsage; an explicit help request prints it to out
// with kExitOk.
int runTool(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    printUsage(err);
    return kExitUsage;
  }
  const std::string_view name = args.front();
  if (name == "help" || name == "--help" || name == "-h") {
    printUsage(out);
    return kExitOk;
  }
  const auto command = std::ranges::find(kCommands, name, &Command::name);
  if (command == kCommands.end()) {
    err << kProgram << ": unknown command '" << name << "'\n\n";
    printUsage(err);
    return kExitUsage;
  }
  // The subcommand receives only the arguments after its name.
  return command->run(args.subspan(1), out, err);
}

}  // namespace tvk::imagetool
