// tvkimage machine: a simulated machine made from a board's backup.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image_builder.h"
#include "tool.h"
#include "tool_fixture.h"
#include "tvk_config.h"

namespace {

namespace fs = std::filesystem;
using namespace tvk::imagetest;
using tvk::imagetool::kExitFailure, tvk::imagetool::kExitOk, tvk::imagetool::kExitUsage;

// Turns file bytes into a string so the written JSON can be compared as exact text.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Formats a device ID the way the expected tool output shows it: "0x" and four uppercase hex
// digits.
std::string hex4(unsigned value) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%04X", value);
  return t;
}

const std::string kElmira = hex4(tvk::config::TVK_DEVID_ELMIRA_1);
const std::string kCorvalin = hex4(tvk::config::TVK_DEVID_CORVALIN_1);
const std::string kDorvan = hex4(tvk::config::TVK_DEVID_DORVAN);

// Builds a default image for one device with the given subsystem word in its tail, to serve as a
// 131072-byte flash backup.
Bytes backupImage(std::uint16_t deviceId, std::uint32_t subsystem) {
  tvk::imagebuilder::ImageOptions o;
  o.deviceId = deviceId;
  o.subsystemWord = subsystem;
  const auto built = tvk::imagebuilder::buildImage(o);
  EXPECT_TRUE(built.ok()) << built.error;
  return built.image;
}

TEST_F(Tool, MachineFromABackupHoldsOneBoardWithACopyOfIt) {
  const Bytes backup = backupImage(tvk::config::TVK_DEVID_ELMIRA_1, 0x2C217A11);
  const std::string file = write("backup.bin", backup);
  // Flash part and bus given explicitly. The JSON must show bus 3, the subsystem read from the
  // image tail, and a bridge at bus 0, device 1 whose secondary and subordinate buses are both 3.
  ASSERT_EQ(run({"machine", file, path("rig"), "--flash", "SST25VF010", "--bus=3"}), kExitOk) << err_.str();
  EXPECT_EQ(read(dir_ / "rig" / "board.bin"), backup);
  EXPECT_EQ(text(read(dir_ / "rig" / "machine.json")),
            "{\n  \"boards\": [\n    { \"bus\": 3, \"device\": 0, \"deviceId\": \"" + kElmira + "\", \"subsystem\": "
            "\"0x2C217A11\", \"flash\": \"SST25VF010\", \"image\": \"board.bin\" }\n  ],\n  \"bridges\": [\n"
            "    { \"bus\": 0, \"device\": 1, \"secondary\": 3, \"subordinate\": 3 }\n  ]\n}\n");
  EXPECT_NE(out_.str().find("one Elmira board (device ID " + kElmira + ") at bus 3, device 0 with an SST25VF010"),
            std::string::npos)
      << out_.str();

  // The defaults: the part most boards carry, the chip of the image, bus 1;
  // an erased subsystem word leaves the board's default.
  Bytes erasedSubsystem = backupImage(tvk::config::TVK_DEVID_CORVALIN_1, 0);
  // Bytes 131064 to 131067 hold the subsystem word (size - 8). Setting them to 0xFF erases it, and
  // the expected JSON then has no subsystem key.
  for (std::size_t i = 131072 - 8; i < 131072 - 4; ++i) erasedSubsystem[i] = 0xFF;
  // No --flash and no --bus, so the defaults are expected: AT25F1024 and bus 1, with the bridge's
  // secondary and subordinate buses following.
  ASSERT_EQ(run({"machine", write("b2.bin", erasedSubsystem), path("rig2")}), kExitOk) << err_.str();
  EXPECT_EQ(text(read(dir_ / "rig2" / "machine.json")),
            "{\n  \"boards\": [\n    { \"bus\": 1, \"device\": 0, \"deviceId\": \"" + kCorvalin + "\", \"flash\": \"AT25F1024\", "
            "\"image\": \"board.bin\" }\n  ],\n  \"bridges\": [\n    { \"bus\": 0, \"device\": 1, \"secondary\": 1, "
            "\"subordinate\": 1 }\n  ]\n}\n");
}

TEST_F(Tool, MachineRefusesWhatCannotBeARig) {
  const std::string good = write("backup.bin", backupImage(tvk::config::TVK_DEVID_CORVALIN_1, 0x00017A11));
  const std::string small = write("small.bin", Bytes(65536, 0xFF));
  const std::string large = write("large.bin", Bytes(131073, 0xFF));
  const std::string blank = write("blank.bin", Bytes(131072, 0xFF));
  // 0x1234 gives a well-formed image whose device ID belongs to no chip family.
  const std::string otherChip = write("other.bin", backupImage(0x1234, 0x00017A11));
  fs::create_directories(dir_ / "used");
  // A board.bin already in "used" must make the tool refuse that folder, and the file must survive
  // unchanged.
  write("used/board.bin", Bytes(1, 0));
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"machine", small, path("r")}, kExitFailure,
       small + ": 65536 bytes; a backup of a board's flash holds exactly 131072 bytes"},
      {{"machine", large, path("r")}, kExitFailure, large + ": 131073 bytes"},
      {{"machine", path("absent.bin"), path("r")}, kExitFailure, path("absent.bin") + ": no such file"},
      {{"machine", blank, path("r")}, kExitFailure, "device ID 0xFFFF belongs to no supported chip family"},
      {{"machine", otherChip, path("r")}, kExitFailure, "device ID 0x1234 belongs to no supported chip family"},
      {{"machine", good, path("used")}, kExitFailure, path("used") + "/board.bin exists already"},
      {{"machine", good, path("r"), "--flash", "AT25F4096"}, kExitUsage, "--flash expects AT25F1024"},
      {{"machine", good, path("r"), "--device", "32"}, kExitUsage, "--device expects a number from 0 to 31"},
      {{"machine", good}, kExitUsage, "expects a backup file and a folder"},
  };
  // Each case must return its exit code and print its message to the error stream.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.exit) << c.message;
    EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
  }
  // No refused run may leave folder "r" behind, not even one refused after the backup was read.
  EXPECT_FALSE(fs::exists(dir_ / "r"));
  EXPECT_EQ(read(dir_ / "used" / "board.bin"), Bytes(1, 0));

  // A chip the image does not name can be given.
  EXPECT_EQ(run({"machine", blank, path("r"), "--device-id", kDorvan}), kExitOk) << err_.str();
  EXPECT_NE(text(read(dir_ / "r" / "machine.json")).find("\"deviceId\": \"" + kDorvan + "\""), std::string::npos);
}

}  // namespace
