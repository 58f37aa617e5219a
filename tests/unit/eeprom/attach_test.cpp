// The object's life cycle against the recording fake: the command byte,
// the register window, identification, the descriptor and the entry points'
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bus_literals.h"
#include "eeprom_storage.h"
#include "fake_hardware.h"

namespace tvk::ee::test {
namespace {

using ConfigWrites = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class AttachTest : public ::testing::Test {
 protected:
  // The fake is built first, so the hardware calls it records cover the whole test. ee stays the
  // same object across all of a test's cases.
  FakeHardware fake;
  EepromStorage storage;
  SerialEeprom* ee = storage.get();
};

TEST_F(AttachTest, UnsupportedChipIsRefusedAndItsCommandByteLeftAsFound) {
  for (std::uint8_t command : {std::uint8_t{0x04}, std::uint8_t{0x07}}) {
    fake.configWrites.clear();
    fake.setBoard(0x1234, command);
    // Chip 0x1234 is refused with either starting command byte.
    EXPECT_EQ(eeInit(ee, FakeHardware::kLocation), EE_ERR_UNSUPPORTED_DEVICE);
    EXPECT_EQ(fake.config(kCfgCommand, 1), command);
    ASSERT_FALSE(fake.configWrites.empty());
    // A write back to the command byte happens even though its value ends unchanged. No window is
    // mapped and no register is touched.
    EXPECT_EQ(fake.configWrites.back(), std::make_pair(kCfgCommand, std::uint32_t{command}));
  }
  EXPECT_TRUE(fake.maps.empty());
  EXPECT_EQ(fake.registerAccesses(), 0u);
}

TEST_F(AttachTest, MemorySpaceIsEnabledWhileAttachedAndTheCommandByteRestoredAtRelease) {
  struct Case {
    std::uint8_t found;
    ConfigWrites atInit;
  };
  // 0x04 gains kCommandMemorySpace and becomes 0x06. 0x07 already has it, so nothing is written at
  // init.
  const std::vector<Case> cases{
      {0x04, {{kCfgCommand, 0x06}}},
      {0x07, {}},  // already enabled: not written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.found});
    fake.configWrites.clear();
    fake.unmaps.clear();
    fake.setBoard(config::TVK_DEVID_CORVALIN_1, c.found);
    ASSERT_EQ(eeInit(ee, FakeHardware::kLocation), EE_OK);
    EXPECT_EQ(fake.configWrites, c.atInit);
    EXPECT_EQ(fake.config(kCfgCommand, 1), c.found | kCommandMemorySpace);
    EXPECT_EQ(ee->savedPciCommand, c.found);
    EXPECT_EQ(ee->regWindow, FakeHardware::kLinear);

    EXPECT_EQ(eeRelease(ee), EE_OK);
    EXPECT_EQ(fake.config(kCfgCommand, 1), c.found);
    // Release writes savedPciCommand back even when init wrote nothing, as the 0x07 case shows. It
    // also unmaps the one window and clears regWindow.
    EXPECT_EQ(fake.configWrites.back(), std::make_pair(kCfgCommand, std::uint32_t{c.found}));
    EXPECT_EQ(fake.unmaps, std::vector<hw::HwLinear>{FakeHardware::kLinear});
    EXPECT_EQ(ee->regWindow, 0u);
  }
}

TEST_F(AttachTest, ObjectStartsWithDeviceIdNameAndNoProgressCallback) {
  fake.setBoard(config::TVK_DEVID_DORVAN);
  // Filling the object with 0xA5 shows eeInit sets each checked field itself rather than relying
  // on zeroed memory.
  std::memset(static_cast<void*>(ee), 0xA5, eeObjectSize());  // whatever the caller's memory held
  ASSERT_EQ(eeInit(ee, FakeHardware::kLocation), EE_OK);
  EXPECT_EQ(ee->device, FakeHardware::kLocation);
  EXPECT_EQ(ee->pciDeviceId, config::TVK_DEVID_DORVAN);
  EXPECT_EQ(ee->progressFn, nullptr);
  EXPECT_EQ(ee->progressContext, nullptr);
  EXPECT_EQ(ee->writeProtect, &line::writeProtect);
  EXPECT_EQ(ee->clockHigh, &line::clockHigh);
  EXPECT_EQ(ee->readDataIn, &line::readDataIn);
  EXPECT_EQ(ee->identify, &flashIdentify);
  EXPECT_EQ(ee->readFn, &flashReadData);
  // Exactly one map call, with kWindowBase and 0x1FFF.
  EXPECT_EQ(fake.maps, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{FakeHardware::kWindowBase, 0x1FFF}}));
}

TEST_F(AttachTest, WindowThatCannotBeReachedFailsTheAttachWithTheBoardRestored) {
  struct Case {
    const char* what;
    bool mapFails;
    std::uint32_t windowBar;
  };
  const std::vector<Case> cases{
      {"mapping refused", true, FakeHardware::kWindowBase},
      {"BAR unassigned", false, 0x00000000},
      {"BAR with only low bits", false, 0x00001FF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.maps.clear();
    fake.setBoard(config::TVK_DEVID_CORVALIN_2, 0x04);
    // A BAR of zero, or one with only the low bits 0x1FF0, gives no base to map, so no map is
    // attempted. Only a refused mapping counts one attempt. In all three cases the command byte is
    // back to 0x04 and nothing is unmapped.
    fake.setConfig(kCfgBar1, 4, c.windowBar);
    fake.mapFails = c.mapFails;
    EXPECT_EQ(eeInit(ee, FakeHardware::kLocation), EE_ERR_FLASH_NOT_FOUND);
    EXPECT_EQ(fake.config(kCfgCommand, 1), 0x04u);
    EXPECT_EQ(fake.maps.size(), c.mapFails ? 1u : 0u);
    EXPECT_EQ(ee->regWindow, 0u);
  }
  EXPECT_EQ(fake.registerAccesses(), 0u);
  EXPECT_TRUE(fake.unmaps.empty());
}

TEST_F(AttachTest, HeldBusFailsIdentificationWithoutDrivingALine) {
  fake.setBoard(config::TVK_DEVID_BREVON);
  fake.busHeld = true;
  // A held bus is noticed by reading alone: two reads, no SPI write, and the mapped window is
  // released on failure.
  EXPECT_EQ(eeInit(ee, FakeHardware::kLocation), EE_ERR_FLASH_NOT_FOUND);
  EXPECT_EQ(fake.spiWrites, 0u);
  EXPECT_EQ(fake.spiReads, 2u);  // one look at the enable bit per probe
  EXPECT_EQ(fake.unmaps, std::vector<hw::HwLinear>{FakeHardware::kLinear});
}

TEST_F(AttachTest, IdentificationProbesAndTheirAnswers) {
  struct Case {
    const char* what;
    ScriptedPart part;
    int result;
    const char* name;
    std::uint32_t manufacturer;
    std::uint32_t device;
    std::uint32_t unit;
    ProgramFn program;
    std::size_t probes;
  };
  // A reply of 0x1F to the first frame identifies the part after one probe, with device 0.
  // Otherwise a second frame decides: 0x9D needs device 0x7C, 0xBF needs 0x49 and programs in
  // units of one by AAI, and 0x10 takes any device but records 0. Anything else leaves "Unknown"
  // with zero fields.
  const std::vector<Case> cases{
      {"0x1F to the first probe", {.firstProbe = 0x1F, .manufacturer = 0x9D, .device = 0x7C}, EE_OK,
       "ATMEL AT25F1024", 0x1F, 0, 256, flashProgramPages, 1},
      {"PMC", {.manufacturer = 0x9D, .device = 0x7C}, EE_OK, "PMC 25LV010", 0x9D, 0x7C, 256, flashProgramPages, 2},
      {"PMC with another device byte", {.manufacturer = 0x9D, .device = 0x7D}, EE_ERR_FLASH_NOT_FOUND, "Unknown",
       0, 0, 0, nullptr, 2},
      {"SST", {.manufacturer = 0xBF, .device = 0x49}, EE_OK, "SST SST25VF010", 0xBF, 0x49, 1, flashProgramAai, 2},
      {"SST with another device byte", {.manufacturer = 0xBF, .device = 0x48}, EE_ERR_FLASH_NOT_FOUND, "Unknown",
       0, 0, 0, nullptr, 2},
      {"SAIFUN with any device byte", {.manufacturer = 0x10, .device = 0x33}, EE_OK, "SAIFUN/SPANSION", 0x10, 0,
       256, flashProgramPages, 2},
      {"0x1F only to the second probe", {.manufacturer = 0x1F, .device = 0x60}, EE_ERR_FLASH_NOT_FOUND, "Unknown",
       0, 0, 0, nullptr, 2},
      {"nothing answers", {}, EE_ERR_FLASH_NOT_FOUND, "Unknown", 0, 0, 0, nullptr, 2},
  };
  fake.setBoard(config::TVK_DEVID_CORVALIN_1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's frames and replies, so frame counts are per case.
    fake.bus.reset();
    fake.bus.setResponder(respond(c.part));
    ASSERT_EQ(eeInit(ee, FakeHardware::kLocation), c.result);
    EXPECT_STREQ(ee->partName.data(), c.name);
    EXPECT_EQ(ee->flashManufacturer, c.manufacturer);
    EXPECT_EQ(ee->flashDevice, c.device);
    EXPECT_EQ(ee->programUnit, c.unit);
    EXPECT_EQ(ee->partSize, c.result == EE_OK ? kPartSize : 0u);
    EXPECT_EQ(ee->programFn, c.program);

    const auto frames = fake.bus.frames();
    ASSERT_EQ(frames.size(), c.probes);
    EXPECT_EQ(frames[0], (std::vector<std::uint8_t>{0x15, 0xFF}));  // one reply byte read
    if (c.probes == 2) {
      EXPECT_EQ(frames[1], (std::vector<std::uint8_t>{0xAB, 0, 0, 0, 0, 0}));
    }
    EXPECT_EQ(fake.delays, 0u);
    // Releasing each time restores the board before the next case's eeInit.
    eeRelease(ee);
  }
}

TEST_F(AttachTest, InfoCopiesTheNameUpToItsTerminator) {
  fake.setBoard(config::TVK_DEVID_CALDER);
  fake.bus.setResponder(respond({.manufacturer = 0xBF, .device = 0x49}));
  ASSERT_EQ(eeInit(ee, FakeHardware::kLocation), EE_OK);
  SerialEepromInfo info;
  // The 'X' fill shows the copy stops at the terminator. "SST SST25VF010" is 14 characters, so
  // bytes 0 to 14 are written and byte 15 keeps its 'X'.
  std::memset(&info, 'X', sizeof info);
  ASSERT_EQ(eeGetInfo(ee, &info), EE_OK);
  EXPECT_EQ(info.device, FakeHardware::kLocation);
  EXPECT_EQ(std::string(info.partName.data(), 15), std::string("SST SST25VF010\0", 15));
  EXPECT_EQ(info.partName[15], 'X');
  EXPECT_EQ(info.programUnit, 1u);
  EXPECT_EQ(info.partSize, 131072u);
  // 131072 bytes shifted right by 10 gives 128 KiB.
  EXPECT_EQ(info.partSize >> 10, 128u);

  // A name that fills the field is cut at its last byte.
  ee->partName.fill('N');
  ASSERT_EQ(eeGetInfo(ee, &info), EE_OK);
  // With no terminator in the object's name, the copy keeps kPartNameSize - 1 characters and ends
  // them with a terminator.
  EXPECT_EQ(std::string(info.partName.data()), std::string(kPartNameSize - 1, 'N'));
}

TEST_F(AttachTest, ProgressCallbackIsStoredAndCanBeSwitchedOff) {
  fake.setBoard(config::TVK_DEVID_CORVALIN_1);
  ASSERT_EQ(eeInit(ee, FakeHardware::kLocation), EE_OK);
  int context = 0;
  const ProgressFn fn = [](std::uint32_t, std::uint32_t, void*) {};
  ASSERT_EQ(eeSetProgress(ee, fn, &context), EE_OK);
  EXPECT_EQ(ee->progressFn, fn);
  EXPECT_EQ(ee->progressContext, &context);
  // Passing nullptr as the function clears the callback.
  ASSERT_EQ(eeSetProgress(ee, nullptr, nullptr), EE_OK);
  EXPECT_EQ(ee->progressFn, nullptr);
}

TEST_F(AttachTest, EntryPointsRefuseAMissingObject) {
  std::vector<std::uint8_t> buffer(kPartSize);
  SerialEepromInfo info{};
  EXPECT_EQ(eeInit(nullptr, FakeHardware::kLocation), EE_ERR_NULL_OBJECT);
  EXPECT_EQ(eeAttach(nullptr), EE_ERR_NULL_OBJECT);
  EXPECT_EQ(eeRelease(nullptr), EE_ERR_NULL_OBJECT);
  EXPECT_EQ(eeSetProgress(nullptr, nullptr, nullptr), EE_ERR_NULL_OBJECT);
  EXPECT_EQ(eeGetInfo(nullptr, &info), EE_ERR_NULL_OBJECT);
  EXPECT_EQ(eeRead(nullptr, 0, kPartSize, buffer.data()), EE_ERR_NULL_OBJECT);
  EXPECT_EQ(eeProgram(nullptr, buffer.data(), 0, kPartSize), EE_ERR_NULL_OBJECT);
  // The null object is refused before any configuration or register access.
  EXPECT_EQ(fake.registerAccesses(), 0u);
  EXPECT_TRUE(fake.configWrites.empty());
}

TEST_F(AttachTest, ReleasedObjectNoLongerReachesTheBoard) {
  fake.setBoard(config::TVK_DEVID_CORVALIN_1);
  ASSERT_EQ(eeInit(ee, FakeHardware::kLocation), EE_OK);
  ASSERT_EQ(eeRelease(ee), EE_OK);
  const std::uint64_t accesses = fake.registerAccesses();
  std::vector<std::uint8_t> buffer(kPartSize);
  EXPECT_EQ(eeRead(ee, 0, kPartSize, buffer.data()), EE_ERR_READ);
  EXPECT_EQ(eeProgram(ee, buffer.data(), 0, kPartSize), EE_ERR_PROGRAM);
  // After release, read and program fail with their own codes and cause no new register access.
  EXPECT_EQ(fake.registerAccesses(), accesses);
}

}  // namespace
}  // namespace tvk::ee::test
