/*
 * Turns the JSON text of a machine file into a MachineDescription: first the top-level realTime
 * and registerAccessNs, then the boards, bridges and other functions, each built into
 * configuration space. Every object is wrapped in an Entry that rejects unknown keys and reads
 * values with type and range checks. Any fault is thrown as a Fault whose text names a path such
 * as "boards[0].window". The Parser keeps maps of used locations, register windows and image files
 * so that a duplicate names both entries. Board images are opened and read during parsing, and
 * parseMachineFile() turns any fault into one line and changes the caller's description only on
 * success.
 */
#include "machine_file.h"

#include <charconv>
#include <cmath>
#include <map>
#include <span>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "tvk_config.h"

namespace tvk::sim {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fault in the file; caught at the end of parsing and turned into the message.
struct Fault {
  std::string text;
};

// Throwing abandons the whole parse at once; parseMachineFile() catches the Fault and keeps its
// text.
[[noreturn]] void fail(std::string text) { throw Fault{std::move(text)}; }

std::string hex(std::uint64_t v) {
  std::array<char, 20> buf{};
  // to_chars writes lowercase digits, which are upcased below, so 255 becomes "0xFF". Twenty
  // characters hold the sixteen digits of any 64-bit value.
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, 16);
  std::string digits(buf.data(), r.ptr);
  for (char& c : digits) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
  return "0x" + digits;
}

std::string locationText(PciLocation l) {
  // Unpacks a location; for example, 0x113 reads as bus 1, device 2, function 3.
  return "bus " + std::to_string((l >> 8) & 0xFF) + ", device " + std::to_string((l >> 3) & 0x1F) +
         ", function " + std::to_string(l & 7);
}

// One JSON object of the file, with its path for messages ("boards[0]").
class Entry {
 public:
  Entry(const json& value, std::string where, std::span<const std::string_view> keys)
      : value_(value), where_(std::move(where)) {
    if (!value_.is_object()) fail(where_ + ": expected an object");
    // Every key must appear in `keys`, so a misspelt key is reported rather than silently ignored.
    for (const auto& item : value_.items()) {
      bool known = false;
      for (std::string_view k : keys) known = known || k == item.key();
      if (!known) fail(where_ + ": unknown key \"" + item.key() + "\"");
    }
  }

  const std::string& where() const { return where_; }
  bool has(const char* key) const { return value_.contains(key); }
  const json& at(const char* key) const { return value_.at(key); }
  std::string path(const char* key) const { return where_ + "." + key; }

  // An unsigned number given as a JSON number or a "0x..." string.
  std::uint32_t number(const char* key, std::uint64_t max) const {
    if (!has(key)) fail(where_ + ": \"" + key + "\" is missing");
    const json& v = at(key);
    std::uint64_t n = 0;
    // nlohmann::json stores a non-negative integer as unsigned and a negative one as signed. A
    // fraction is neither, so it falls through to the last branch.
    if (v.is_number_unsigned()) {
      n = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
      fail(path(key) + ": must not be negative");
    } else if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      // The prefix must be followed by at least one digit, so "0x" alone fails. from_chars rejects
      // an overflowing value, and the r.ptr test rejects trailing text, as in "0x1G".
      const bool prefixed = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
      const char* end = s.data() + s.size();
      const auto r = prefixed ? std::from_chars(s.data() + 2, end, n, 16) : std::from_chars_result{};
      if (!prefixed || r.ec != std::errc{} || r.ptr != end) {
        fail(path(key) + ": \"" + s + "\" is not a hexadecimal number like \"0x1F\"");
      }
    } else {
      fail(path(key) + ": expected a number or a hexadecimal string like \"0x1F\"");
    }
    // Every caller's max fits in 32 bits, so passing this test makes the narrowing cast exact. For
    // example, bus 256 fails with "0x100 is out of range (at most 0xFF)".
    if (n > max) fail(path(key) + ": " + hex(n) + " is out of range (at most " + hex(max) + ")");
    return static_cast<std::uint32_t>(n);
  }
  std::uint32_t number(const char* key, std::uint64_t max, std::uint32_t fallback) const {
    // The fallback is returned as given, without the range check.
    return has(key) ? number(key, max) : fallback;
  }

  bool flag(const char* key) const {
    if (!has(key)) return false;
    if (!at(key).is_boolean()) fail(path(key) + ": expected true or false");
    return at(key).get<bool>();
  }

  std::string text(const char* key) const {
    if (!has(key)) fail(where_ + ": \"" + key + "\" is missing");
    if (!at(key).is_string()) fail(path(key) + ": expected a string");
    return at(key).get<std::string>();
  }

  // A duration in microseconds (fractions allowed), as nanoseconds.
  std::uint64_t micros(const char* key, std::uint64_t fallbackNs) const {
    if (!has(key)) return fallbackNs;
    const json& v = at(key);
    // The bounds apply to the microseconds; 1e12 becomes 1e15 ns, which fits easily in 64 bits.
    if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 1e12) {
      fail(path(key) + ": expected a number of microseconds from 0 to 1e12");
    }
    // Rounds to the nearest nanosecond; for example, 2.5 becomes 2500 and 0.0004 becomes 0.
    return static_cast<std::uint64_t>(std::llround(v.get<double>() * 1000.0));
  }

 private:
  const json& value_;
  std::string where_;
};

const json& arrayOf(const json& top, const char* key) {
  // A missing key reads as this empty array, so the loops over it run zero times. Being static, it
  // stays valid after return.
  static const json empty = json::array();
  if (!top.contains(key)) return empty;
  const json& a = top.at(key);
  if (!a.is_array()) fail(std::string("\"") + key + "\": expected an array");
  return a;
}

// Most real time a machine may take per unit of virtual time.
constexpr double kMaxRealTime = 100;

class Parser {
 public:
  Parser(const fs::path& file, MachineDescription& description) : folder_(file.parent_path()), out_(description) {}

  void parse(const json& top) {
    if (!top.is_object()) fail("the top level must be a JSON object");
    static constexpr std::array<std::string_view, 5> kKeys{"boards", "bridges", "functions", "registerAccessNs",
                                                           "realTime"};
    Entry root(top, "machine", kKeys);
    if (root.has("realTime")) {
      const json& v = root.at("realTime");
      // The largest allowed value, kMaxRealTime, is 100.
      if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > kMaxRealTime) {
        fail("\"realTime\": expected a number from 0 to " + std::to_string(static_cast<int>(kMaxRealTime)));
      }
      out_.realTime = v.get<double>();
    }
    if (root.has("registerAccessNs")) {
      static constexpr std::array<std::string_view, 2> kTimeKeys{"read", "write"};
      Entry times(root.at("registerAccessNs"), "registerAccessNs", kTimeKeys);
      // Once a registerAccessNs object is given, a missing read defaults to 500 ns and a missing
      // write to 100 ns, and each is at most one second.
      out_.registerReadNs = times.number("read", 1'000'000'000, 500);
      out_.registerWriteNs = times.number("write", 1'000'000'000, 100);
    }
    const json& boards = arrayOf(top, "boards");
    if (boards.size() > kMaxBoards) fail("more than " + std::to_string(kMaxBoards) + " boards");
    // The index names the entry in messages. Through out_.boards.size(), it also fixes each
    // board's default frame buffer and window addresses.
    for (std::size_t i = 0; i < boards.size(); ++i) board(Entry(boards[i], "boards[" + std::to_string(i) + "]", kBoardKeys));
    const json& bridges = arrayOf(top, "bridges");
    for (std::size_t i = 0; i < bridges.size(); ++i) bridge(Entry(bridges[i], "bridges[" + std::to_string(i) + "]", kBridgeKeys));
    const json& functions = arrayOf(top, "functions");
    for (std::size_t i = 0; i < functions.size(); ++i) other(Entry(functions[i], "functions[" + std::to_string(i) + "]", kFunctionKeys));
    // This runs last because it needs every function from all three arrays.
    markMultiFunctionDevices();
  }

 private:
  static constexpr std::array<std::string_view, 18> kBoardKeys{
      "bus", "device", "function", "vendorId", "deviceId", "revision", "classCode", "command", "subsystem",
      "bar0", "bar0Base", "window", "flash", "image", "status", "wpCtl", "timesUs", "faults"};
  static constexpr std::array<std::string_view, 10> kBridgeKeys{
      "bus", "device", "function", "vendorId", "deviceId", "revision", "command", "primary", "secondary",
      "subordinate"};
  static constexpr std::array<std::string_view, 10> kFunctionKeys{
      "bus", "device", "function", "vendorId", "deviceId", "revision", "classCode", "command", "subsystem",
      "headerType"};

  PciIdentity identity(const Entry& e, std::uint16_t vendorFallback, std::uint32_t classFallback, bool needDevice,
                       std::uint16_t deviceFallback) {
    PciIdentity id;
    const std::uint32_t bus = e.number("bus", 255);
    const std::uint32_t device = e.number("device", 31);
    const std::uint32_t function = e.number("function", 7, 0);
    // Packs bus, device and function into 16 bits; for example, bus 1, device 2, function 3 gives
    // (32 | 2) << 3 | 3 = 0x113.
    id.location = (bus << 5 | device) << 3 | function;
    id.vendorId = static_cast<std::uint16_t>(e.number("vendorId", 0xFFFF, vendorFallback));
    if (id.vendorId == 0xFFFF) fail(e.path("vendorId") + ": 0xFFFF is what an empty location reads");
    id.deviceId = static_cast<std::uint16_t>(needDevice ? e.number("deviceId", 0xFFFF)
                                                        : e.number("deviceId", 0xFFFF, deviceFallback));
    id.revision = static_cast<std::uint8_t>(e.number("revision", 0xFF, 0));
    id.classCode = e.number("classCode", 0xFFFFFF, classFallback);
    // The command defaults to 0x0007, which sets the PCI I/O space, memory space and bus master
    // enable bits.
    id.command = static_cast<std::uint16_t>(e.number("command", 0xFFFF, 0x0007));
    id.subsystem = e.number("subsystem", 0xFFFFFFFF, 0);
    // A location is claimed across boards, bridges and other functions alike. The first holder's
    // path is kept to name it in the duplicate message.
    const auto [it, fresh] = taken_.emplace(id.location, e.where());
    if (!fresh) fail(it->second + " and " + e.where() + " are both at " + locationText(id.location));
    return id;
  }

  void board(const Entry& e) {
    const std::size_t index = out_.boards.size();
    PciIdentity id = identity(e, config::TVK_PCI_VENDOR_ID, 0x030000, true, 0);
    // A board with no subsystem key gets the vendor ID there, instead of identity()'s default of
    // 0.
    if (!e.has("subsystem")) id.subsystem = config::TVK_PCI_VENDOR_ID;

    BoardDescription b;
    const std::string bar0 = e.has("bar0") ? e.text("bar0") : "32bit";
    if (bar0 != "32bit" && bar0 != "64bit") fail(e.path("bar0") + ": expected \"32bit\" or \"64bit\"");
    b.bar0Is64Bit = bar0 == "64bit";
    const std::uint32_t frameBuffer =
        e.number("bar0Base", 0xFFFFFFFF, 0x80000000u + static_cast<std::uint32_t>(index) * kFrameBufferSize);
    if (frameBuffer == 0 || frameBuffer % kFrameBufferSize != 0) {
      fail(e.path("bar0Base") + ": " + hex(frameBuffer) + " is not a non-zero multiple of 16 MiB");
    }
    const std::uint32_t window =
        e.number("window", 0xFFFFFFFF, 0xF0000000u + static_cast<std::uint32_t>(index) * 0x10000u);
    if (window == 0 || window % kWindowSize != 0) {
      fail(e.path("window") + ": " + hex(window) + " is not a non-zero multiple of 8 KiB");
    }
    const auto [w, freshWindow] = windows_.emplace(window, e.where());
    if (!freshWindow) fail(w->second + " and " + e.where() + " have the same register window " + hex(window));

    const std::string part = e.text("flash");
    const auto kind = flashKindFromName(part);
    if (!kind) {
      fail(e.path("flash") + ": unknown part \"" + part +
           "\" (known: AT25F1024, PM25LV010, SST25VF010, SA25F010, none)");
    }
    b.flash = *kind;
    b.status = static_cast<std::uint8_t>(e.number("status", 0xFF, 0x8C));
    // Only bits in kStatusWritable may be set; the default 0x8C is bits 7, 3 and 2.
    if ((b.status & ~kStatusWritable) != 0) {
      fail(e.path("status") + ": " + hex(b.status) + " sets bits other than 2, 3 and 7");
    }
    b.wpCtl = e.number("wpCtl", 0xFFFFFFFF, 0);
    times(e, b);
    faults(e, b);
    // A part other than none needs an image, because text() fails when "image" is absent. With
    // none, an image is read only if one is named.
    if (e.has("image") || b.flash != FlashKind::None) image(e, b);

    // The board records its function's index before the push, and the function records the board's
    // index, so each can find the other.
    b.function = out_.functions.size();
    out_.functions.push_back(makeBoardFunction(id, b.bar0Is64Bit, frameBuffer, window));
    out_.functions.back().board = static_cast<int>(index);
    out_.boards.push_back(std::move(b));
  }

  void times(const Entry& e, BoardDescription& b) {
    // The part's default times are kept for any key that timesUs leaves out.
    b.times = defaultFlashTimes(b.flash);
    if (!e.has("timesUs")) return;
    static constexpr std::array<std::string_view, 3> kKeys{"program", "chipErase", "statusWrite"};
    Entry t(e.at("timesUs"), e.path("timesUs"), kKeys);
    b.times.programNs = t.micros("program", b.times.programNs);
    b.times.chipEraseNs = t.micros("chipErase", b.times.chipEraseNs);
    b.times.statusWriteNs = t.micros("statusWrite", b.times.statusWriteNs);
  }

  void faults(const Entry& e, BoardDescription& b) {
    if (!e.has("faults")) return;
    static constexpr std::array<std::string_view, 5> kKeys{"busHeld", "busyStuck", "failingProgramPasses", "mapFails",
                                                           "powerCutAfterBytes"};
    Entry f(e.at("faults"), e.path("faults"), kKeys);
    b.boardFaults.busHeld = f.flag("busHeld");
    b.boardFaults.mapFails = f.flag("mapFails");
    b.flashFaults.busyStuck = f.flag("busyStuck");
    b.flashFaults.failingProgramPasses = f.number("failingProgramPasses", 1'000'000, 0);
    if (f.has("powerCutAfterBytes")) {
      b.flashFaults.powerCutAfterBytes = f.number("powerCutAfterBytes", 0xFFFFFFFF);
      // When powerCutAfterBytes is given it must be at least 1; leaving it out keeps the
      // description's own value.
      if (b.flashFaults.powerCutAfterBytes == 0) fail(f.path("powerCutAfterBytes") + ": must be at least 1");
    }
  }

  void image(const Entry& e, BoardDescription& b) {
    const std::string given = e.text("image");
    const std::string where = e.path("image") + " \"" + given + "\"";
    fs::path path = fs::path(given);
    // A relative image path is taken from the machine file's folder, not from the working
    // directory.
    if (path.is_relative()) path = folder_ / path;
    std::error_code ec;
    // A status error is left in ec and shows up as "no such file".
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) fail(where + ": no such file");
    if (!fs::is_regular_file(st)) fail(where + ": not a regular file");
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) fail(where + ": " + ec.message());
    // The size must match exactly, so both shorter and longer files are refused before the file is
    // opened.
    if (size != kFlashSize) {
      fail(where + ": " + std::to_string(size) + " bytes; a flash image must be exactly " +
           std::to_string(kFlashSize) + " bytes");
    }
    // The part's changes are written to the file as they happen, so it must
    // be writable now, not only when the first change comes.
    std::string reason;
    b.file = std::make_shared<ImageFile>(ImageFile::open(path, reason));
    if (!b.file->isOpen()) fail(where + ": cannot be opened for reading and writing (" + reason + ")");
    b.content.resize(kFlashSize);
    // The whole image becomes the part's starting content.
    if (!b.file->readAll(b.content)) fail(where + ": cannot be read");

    // The canonical path makes two spellings of one file, such as "a.bin" and "./a.bin", collide
    // in images_.
    b.image = fs::canonical(path, ec);
    if (ec) fail(where + ": " + ec.message());
    const auto [it, fresh] = images_.emplace(b.image.string(), e.where());
    if (!fresh) fail(it->second + " and " + e.where() + " use the same image file " + b.image.string());
  }

  void bridge(const Entry& e) {
    // The bridge defaults are vendor 0x8086, class 0x060400 (PCI-to-PCI bridge) and device 0x244E;
    // the primary bus defaults to the bridge's own bus.
    const PciIdentity id = identity(e, 0x8086, 0x060400, false, 0x244E);
    const std::uint32_t bus = (id.location >> 8) & 0xFF;
    const std::uint32_t primary = e.number("primary", 255, bus);
    const std::uint32_t secondary = e.number("secondary", 255);
    const std::uint32_t subordinate = e.number("subordinate", 255);
    // For example, a bridge on bus 0 with secondary 1 and subordinate 1 passes, while secondary 0
    // fails.
    if (secondary <= bus) fail(e.path("secondary") + ": must be above the bridge's own bus " + std::to_string(bus));
    if (subordinate < secondary) fail(e.path("subordinate") + ": must not be below the secondary bus");
    out_.functions.push_back(makeBridgeFunction(id, static_cast<std::uint8_t>(primary),
                                                 static_cast<std::uint8_t>(secondary),
                                                 static_cast<std::uint8_t>(subordinate)));
  }

  void other(const Entry& e) {
    // vendorId is required here because identity() would otherwise fall back to vendor 0.
    if (!e.has("vendorId")) fail(e.where() + ": \"vendorId\" is missing");
    const PciIdentity id = identity(e, 0, 0, true, 0);
    // The value is limited to 0x7F because bit 7 of the header type is set only by
    // markMultiFunctionDevices().
    const auto headerType = static_cast<std::uint8_t>(e.number("headerType", 0x7F, 0));
    out_.functions.push_back(makeOtherFunction(id, headerType));
  }

  // Function 0 of a device with further functions announces them (header type bit 7).
  void markMultiFunctionDevices() {
    for (PciFunction& f0 : out_.functions) {
      if ((f0.location & 7) != 0) continue;
      for (const PciFunction& f : out_.functions) {
        // Clearing the function bits compares bus and device, so a function at 0x113 marks
        // function 0 at 0x110. A device with no function 0 marks nothing.
        if ((f.location & ~7u) == f0.location && f.location != f0.location) {
          f0.bytes[kCfgHeaderType] |= 0x80;
          break;
        }
      }
    }
  }

  fs::path folder_;
  MachineDescription& out_;
  // Each map keeps the path of the first entry that used a key, so a duplicate message can name
  // both entries.
  std::map<PciLocation, std::string> taken_;
  std::map<std::uint32_t, std::string> windows_;
  std::map<std::string, std::string> images_;
};

}  // namespace

bool parseMachineFile(std::string_view text, const fs::path& file, MachineDescription& description, std::string& fault) {
  try {
    const json top = json::parse(text.begin(), text.end());
    MachineDescription parsed;
    Parser(file, parsed).parse(top);
    // Parsing fills a local description, so the caller's is replaced only after everything has
    // succeeded.
    description = std::move(parsed);
    return true;
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // The library's message begins with a bracketed exception id. The text after "] " is kept, or
    // the whole message when that marker is absent.
    const auto close = what.find("] ");
    fault = "malformed JSON: " + (close == std::string::npos ? what : what.substr(close + 2));
  } catch (const Fault& f) {
    fault = f.text;
  } catch (const std::exception& e) {
    // Any other exception, such as one from a filesystem call, ends up here with its own message.
    fault = e.what();
  }
  // One line: control characters quoted from the file become spaces.
  for (char& c : fault) {
    // Because a fault can quote text from the file, control characters such as newlines become
    // spaces to keep the message on one line.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return false;
}

}  // namespace tvk::sim
