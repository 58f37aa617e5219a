// Machine files that are refused, and image files between runs.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace tvk::sim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class MachineFileTest : public SimTest {
 protected:
  // Sets the image's modification time into the past, so that any rewrite shows.
  fs::file_time_type ageImage(const fs::path& image) {
    // Moves the time 48 hours back. Any rewrite by the loader would set it near now, so later
    // equality shows the file was never written.
    const fs::file_time_type old = fs::last_write_time(image) - std::chrono::hours(48);
    fs::last_write_time(image, old);
    return old;
  }
  // Sorted names of the entries beside the machine file. Comparing them before and after catches
  // any file created in that folder.
  std::vector<fs::path> folderEntries() {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(machineFile().parent_path())) entries.push_back(e.path().filename());
    std::sort(entries.begin(), entries.end());
    return entries;
  }
};

std::string board(const std::string& fields) {
  // Appends `fields` before the closing brace. When a key repeats, as "image" does in the cases
  // below, the later value is the one used.
  return R"({"bus": 1, "device": 0, "deviceId": "0x0C10", "flash": "AT25F1024", "image": "board.bin")" + fields + "}";
}

TEST_F(MachineFileTest, RefusedFilesNameTheFileAndTheFaultAndLeaveImagesAlone) {
  struct Case {
    std::string json;
    std::string fault;
  };
  // Each case pairs a machine file text with the fault its refusal must mention. For example,
  // status 0x8D is 1000 1101 in binary and sets bit 0 besides bits 2, 3 and 7; window 0xF4001000
  // is not a multiple of 0x2000.
  const std::vector<Case> cases{
      {R"({"boards": [)", "malformed JSON: parse error at line 1"},
      {R"([1, 2])", "the top level must be a JSON object"},
      {R"({"boards": {}})", "\"boards\": expected an array"},
      {R"({"boards": [], "bords": []})", "machine: unknown key \"bords\""},
      {R"({"boards": [)" + board("") + ", " + board(R"(, "window": "0xF4000000")") + "]}",
       "boards[0] and boards[1] are both at bus 1, device 0, function 0"},
      {R"({"boards": [)" + board("") + R"(], "bridges": [{"bus": 1, "device": 0, "secondary": 2, "subordinate": 2}]})",
       "boards[0] and bridges[0] are both at bus 1, device 0, function 0"},
      {R"({"boards": [)" + board(R"(, "image": "short.bin")") + "]}",
       "boards[0].image \"short.bin\": 65536 bytes; a flash image must be exactly 131072 bytes"},
      {R"({"boards": [)" + board(R"(, "image": "absent.bin")") + "]}", "boards[0].image \"absent.bin\": no such file"},
      {R"({"boards": [{"bus": 1, "device": 0, "deviceId": "0x0C10", "flash": "AT25F2048", "image": "board.bin"}]})",
       "boards[0].flash: unknown part \"AT25F2048\""},
      {R"({"boards": [{"bus": 1, "device": 0, "deviceId": "0x0C10", "image": "board.bin"}]})",
       "boards[0]: \"flash\" is missing"},
      {R"({"boards": [)" + board(R"(, "flsh": 1)") + "]}", "boards[0]: unknown key \"flsh\""},
      {R"({"boards": [)" + board(R"(, "subsystem": "0x0C1G")") + "]}",
       "boards[0].subsystem: \"0x0C1G\" is not a hexadecimal number"},
      {R"({"boards": [)" + board(R"(, "wpCtl": "12")") + "]}", "boards[0].wpCtl: \"12\" is not a hexadecimal number"},
      {R"({"functions": [{"bus": -1, "device": 0, "vendorId": 1, "deviceId": 2}]})",
       "functions[0].bus: must not be negative"},
      {R"({"functions": [{"bus": 0, "device": 32, "vendorId": 1, "deviceId": 2}]})",
       "functions[0].device: 0x20 is out of range (at most 0x1F)"},
      {R"({"functions": [{"bus": 0, "device": 3, "deviceId": 2}]})", "functions[0]: \"vendorId\" is missing"},
      {R"({"boards": [)" + board(R"(, "window": "0xF4001000")") + "]}",
       "boards[0].window: 0xF4001000 is not a non-zero multiple of 8 KiB"},
      {R"({"boards": [)" + board(R"(, "window": "0xF4000000")") + R"(, {"bus": 2, "device": 0, "deviceId": 1, "flash": "none", "window": "0xF4000000"}]})",
       "boards[0] and boards[1] have the same register window 0xF4000000"},
      {R"({"boards": [)" + board("") + R"(, {"bus": 2, "device": 0, "deviceId": 1, "flash": "PM25LV010", "image": "./board.bin"}]})",
       "boards[0] and boards[1] use the same image file"},
      {R"({"bridges": [{"bus": 2, "device": 0, "secondary": 2, "subordinate": 2}]})",
       "bridges[0].secondary: must be above the bridge's own bus 2"},
      {R"({"boards": [)" + board(R"(, "status": "0x8D")") + "]}", "boards[0].status: 0x8D sets bits other than 2, 3 and 7"},
      {R"({"boards": [)" + board(R"(, "faults": {"busyStuck": 1})") + "]}",
       "boards[0].faults.busyStuck: expected true or false"},
  };
  writeFile(path("board.bin"), patternImage());
  writeFile(path("short.bin"), Bytes(65536, 0));
  writeFile(machineFile(), "");
  // Ages the image and records the folder before any case, so the checks after the loop cover
  // every refused load.
  const fs::file_time_type old = ageImage(path("board.bin"));
  const auto entries = folderEntries();
  for (const Case& c : cases) {
    const std::string message = refusal(c.json);
    EXPECT_NE(message.find(machineFile().string()), std::string::npos) << message;
    EXPECT_NE(message.find(c.fault), std::string::npos) << message;
    // Each refusal is one line that names both the machine file and the fault.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  EXPECT_EQ(readFile(path("board.bin")), patternImage());
  EXPECT_EQ(fs::last_write_time(path("board.bin")), old);
  EXPECT_EQ(folderEntries(), entries);
}

TEST_F(MachineFileTest, MissingOrUnreadableMachineFile) {
  std::string error;
  // A missing file returns no machine and fills `error`.
  EXPECT_EQ(Machine::load(path("nothing.json"), error), nullptr);
  EXPECT_EQ(error, "cannot load machine file \"" + path("nothing.json").string() + "\": no such file");
  // A directory is refused as not a regular file.
  EXPECT_EQ(Machine::load(machineFile().parent_path(), error), nullptr);
  EXPECT_NE(error.find("not a regular file"), std::string::npos);
}

TEST_F(MachineFileTest, NumbersAsJsonNumbersOrHexStrings) {
  // 3088 is 0x0C10. The hex strings accept a capital X and mixed-case digits.
  load(R"({"boards": [{"bus": "0x1", "device": 0, "deviceId": 3088, "subsystem": "0X90ab7a11",
           "flash": "AT25F1024", "image": "board.bin"}]})");
  // Dword 0 holds the device ID in its high half and 0x7A11 in its low half.
  EXPECT_EQ(cfg32(kBoard, 0), 0x0C107A11u);
  // The subsystem value is served whole at configuration offset 0x2C.
  EXPECT_EQ(cfg32(kBoard, 0x2C), 0x90AB7A11u);
}

TEST_F(MachineFileTest, ImagesInOtherFoldersAndAbsolutePaths) {
  fs::create_directories(path("images"));
  writeFile(path("images/a.bin"), patternImage(1));
  writeFile(path("b.bin"), patternImage(2));
  load(R"({"boards": [{"bus": 1, "device": 0, "deviceId": 1, "flash": "SA25F010", "image": "images/a.bin"},
                      {"bus": 2, "device": 0, "deviceId": 1, "flash": "SA25F010", "image": ")" +
       path("b.bin").generic_string() + R"("}]})");
  EXPECT_EQ(spi(map(kBoard)).read(0, kFlashSize), patternImage(1));
  EXPECT_EQ(spi(map(kBoard2)).read(0, kFlashSize), patternImage(2));
}

TEST_F(MachineFileTest, TheNextRunSeesWhatTheLastOneProgrammed) {
  load(oneBoard("PM25LV010", R"(, "status": 0)"));
  const hw::HwLinear w = map();
  testing::SpiMaster s = spi(w);
  ASSERT_TRUE(s.eraseChip(0xC7));
  s.programPages(Bytes(256, 0x42));
  const auto entries = folderEntries();
  // Unmapping returns 1, and the programmed contents are in board.bin afterwards.
  EXPECT_EQ(hw.memUnmap(w), 1);

  Bytes expected(kFlashSize, 0xFF);
  std::fill(expected.begin(), expected.begin() + 256, 0x42);
  EXPECT_EQ(readFile(path("board.bin")), expected);
  // The write went straight into the image, without any temporary or backup file beside it.
  EXPECT_EQ(folderEntries(), entries);  // no other file made

  reload();
  // The 257 bytes cover the programmed page and the first erased byte after it.
  EXPECT_EQ(spi(map()).read(0, 257), Bytes(expected.begin(), expected.begin() + 257));
}

TEST_F(MachineFileTest, ReadsAndCommandsThatChangeNothingLeaveTheFileAlone) {
  load(oneBoard("SA25F010", R"(, "status": 0)"));
  const fs::file_time_type old = ageImage(path("board.bin"));
  testing::SpiMaster s = spi(map());
  s.read(0, 1024);
  // Opcode 0x00 is not a command of this part, so it changes nothing.
  s.eraseChip(0x00);  // unknown command (after a write enable)
  ASSERT_TRUE(s.begin());
  s.frame({0x04});
  s.frame({0x02, 0, 0, 0, 0});  // a program without the write enable
  s.end();
  hw.memUnmap(map());
  // Drops the machine, so any write at unmap or at the machine's end has happened before the
  // checks below.
  installMachine(nullptr);
  EXPECT_EQ(fs::last_write_time(path("board.bin")), old);
  EXPECT_EQ(readFile(path("board.bin")), patternImage());
}

}  // namespace
}  // namespace tvk::sim::test
