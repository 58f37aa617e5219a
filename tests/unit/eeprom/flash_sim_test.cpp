// The read, erase, program and verify algorithms against the bit-level
// models of the four parts on the virtual machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bus_literals.h"
#include "eeprom_internal.h"
#include "sim_rig.h"

namespace tvk::ee::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gathers progress callbacks. The context handed back must be this Progress, which isRuns checks.
struct Progress {
  struct Report {
    std::uint32_t done;
    std::uint32_t total;
    void* context;
  };
  std::vector<Report> reports;

  static void record(std::uint32_t done, std::uint32_t total, void* context) {
    static_cast<Progress*>(context)->reports.push_back({done, total, context});
  }
  // `runs` runs of 256, 512, ... 131072, each against the whole part.
  ::testing::AssertionResult isRuns(int runs) const {
    // A run over 131072 bytes reports 512 times, in steps of 256. Report i expects done = (i % 512
    // + 1) * 256, so report 513 is the second report of run two, with done 512.
    if (reports.size() != static_cast<std::size_t>(runs) * 512) {
      return ::testing::AssertionFailure() << reports.size() << " reports";
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const Report& r = reports[i];
      const std::uint32_t expected = static_cast<std::uint32_t>(i % 512 + 1) * 256;
      if (r.done != expected || r.total != 131072 || r.context != this) {
        return ::testing::AssertionFailure() << "report " << i << ": " << r.done << " of " << r.total;
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// Runs once for each simulated part. Every test gets its own caller-side storage.
class FlashSimTest : public SimRig, public ::testing::WithParamInterface<SimPart> {
 protected:
  const SimPart& part() const { return GetParam(); }
  // EXPECT rather than ASSERT lets the caller keep going with the storage even if attaching fails.
  SerialEeprom* attach() {
    EXPECT_EQ(eeInit(storage.get(), kBoard), EE_OK);
    return storage.get();
  }
  EepromStorage storage;
};

TEST_P(FlashSimTest, IdentifiesThePart) {
  load(part().simName);
  SerialEeprom* ee = attach();
  EXPECT_EQ(ee->flashManufacturer, part().manufacturer);
  EXPECT_EQ(ee->flashDevice, part().device);
  SerialEepromInfo info{};
  ASSERT_EQ(eeGetInfo(ee, &info), EE_OK);
  EXPECT_STREQ(info.partName.data(), part().partName);
  EXPECT_EQ(info.programUnit, part().programUnit);
  EXPECT_EQ(info.partSize, 131072u);
  EXPECT_EQ(info.device, kBoard);
  // Only the Atmel part answers the first probe; the others need the second.
  EXPECT_EQ(bus.countFrames({}), part().manufacturer == 0x1F ? 1u : 2u);
  EXPECT_EQ(eeRelease(ee), EE_OK);
}

TEST_P(FlashSimTest, ReadsTheWholePart) {
  // The same argument to randomImage gives the same image, as the comparison in the stuck-busy
  // test relies on.
  const Bytes image = randomImage(3);
  load(part().simName, "", image);
  SerialEeprom* ee = attach();
  Bytes buffer(kPartSize);
  ASSERT_EQ(eeRead(ee, 0, kPartSize, buffer.data()), EE_OK);
  EXPECT_TRUE(buffer == image);
  eeRelease(ee);
}

TEST_P(FlashSimTest, ProgramsRandomDataThatVerifiesAndLandsInTheImageFile) {
  load(part().simName);  // protected, write-protect line active, as the tools leave it
  SerialEeprom* ee = attach();
  Progress progress;
  eeSetProgress(ee, Progress::record, &progress);
  const Bytes data = randomImage(11);
  // Clearing the recorder keeps identification traffic out of the finds and counts below.
  bus.reset();

  ASSERT_EQ(eeProgram(ee, data.data(), 0, kPartSize), EE_OK) << bus.dump();

  EXPECT_TRUE(flashContent() == data);
  EXPECT_TRUE(progress.isRuns(1));
  EXPECT_EQ(flashStatus(), 0x8C);
  EXPECT_TRUE(writeProtectActive());

  // Unprotect with the line released first, erase with the part's opcode,
  // program, one read-back, protect and then set the line.
  const std::uint8_t enable = part().statusWriteEnable;
  // The first write-protect event after the reset must be the release, with value 0.
  const std::size_t released = bus.find(0, [](const BusEvent& e) { return e.kind == BusEvent::Kind::WriteProtect; });
  ASSERT_NE(released, BusRecorder::npos);
  EXPECT_EQ(bus.events()[released].value, 0u);
  // Each search starts where the previous one matched, so the order is checked. Delays before a
  // frame stay inside it rather than becoming events, so index - 1 is the frame sent just before.
  const std::size_t unprotect = bus.findFrame(released, {kOpWriteStatus, 0x80});
  ASSERT_NE(unprotect, BusRecorder::npos);
  EXPECT_EQ(bus.events()[unprotect - 1].bytes, Bytes{enable});
  const std::size_t erase = bus.findFrame(unprotect, {part().chipErase});
  ASSERT_NE(erase, BusRecorder::npos);
  EXPECT_EQ(bus.events()[erase - 1].bytes, Bytes{kOpWriteEnable});
  const std::size_t readBack = bus.findFrame(erase, {kOpRead, 0, 0, 0});
  ASSERT_NE(readBack, BusRecorder::npos);
  // The read-back is a single frame: 4 header bytes plus all 131072 data bytes.
  EXPECT_EQ(bus.events()[readBack].bytes.size(), 4 + kPartSize);
  const std::size_t protect = bus.findFrame(readBack, {kOpWriteStatus, 0x8C});
  ASSERT_NE(protect, BusRecorder::npos);
  EXPECT_EQ(bus.events()[protect - 1].bytes, Bytes{enable});
  const std::size_t set = bus.find(protect, [](const BusEvent& e) { return e.kind == BusEvent::Kind::WriteProtect; });
  ASSERT_NE(set, BusRecorder::npos);
  EXPECT_EQ(bus.events()[set].value, 1u);

  EXPECT_EQ(bus.countFrames({part().chipErase}), 1u);
  EXPECT_EQ(bus.countFrames({kOpRead}), 1u);
  EXPECT_EQ(bus.countFrames({kOpWriteStatus}), 2u);
  // Byte-unit parts program by AAI. The first frame carries address 0 and data[0], every frame
  // starts with 0xAF, so there are kPartSize of them, and one write-disable ends the sequence.
  // Other parts use 512 page frames, the last at 0x01FF00.
  if (part().programUnit == 1) {
    EXPECT_EQ(bus.countFrames({kOpAaiProgram, 0, 0, 0, data[0]}), 1u);
    EXPECT_EQ(bus.countFrames({kOpAaiProgram}), kPartSize);
    EXPECT_EQ(bus.countFrames({kOpWriteDisable}), 1u);
    EXPECT_EQ(bus.countFrames({kOpPageProgram}), 0u);
  } else {
    EXPECT_EQ(bus.countFrames({kOpPageProgram}), kPartSize / 256);
    EXPECT_EQ(bus.countFrames({kOpPageProgram, 0x01, 0xFF, 0x00}), 1u);  // the last page
    EXPECT_EQ(bus.countFrames({kOpAaiProgram}), 0u);
  }

  ASSERT_EQ(eeRelease(ee), EE_OK);
  // The image file is checked only after release.
  EXPECT_TRUE(imageFile() == data);
}

TEST_P(FlashSimTest, FailedVerifyIsRetriedWithoutAnotherErase) {
  // One failing program pass forces a retry. That gives two progress runs and two read-backs, but
  // still only one erase.
  load(part().simName, R"(, "faults": {"failingProgramPasses": 1})");
  SerialEeprom* ee = attach();
  Progress progress;
  eeSetProgress(ee, Progress::record, &progress);
  const Bytes data = randomImage(12);
  bus.reset();

  ASSERT_EQ(eeProgram(ee, data.data(), 0, kPartSize), EE_OK);

  EXPECT_EQ(eeLeftUnprotected(ee), 0) << "the protection was taken back";
  EXPECT_TRUE(progress.isRuns(2));
  EXPECT_EQ(bus.countFrames({part().chipErase}), 1u);
  EXPECT_EQ(bus.countFrames({kOpRead}), 2u);
  EXPECT_TRUE(flashContent() == data);
  eeRelease(ee);
}

TEST_P(FlashSimTest, WrongStartOrLengthSendsNothing) {
  load(part().simName);
  SerialEeprom* ee = attach();
  const TvkSimStats before = stats();
  const Bytes data(kPartSize, 0);
  // Each case is not a whole-part write: a short length, a non-zero start, or both, or one byte
  // too many. Unchanged register counts show they are rejected before any bus access.
  for (auto [start, length] : {std::pair<std::uint32_t, std::uint32_t>{0, 65536}, {256, kPartSize}, {256, 65536},
                               {0, kPartSize + 1}}) {
    EXPECT_EQ(eeProgram(ee, data.data(), start, length), EE_ERR_PROGRAM) << start << " " << length;
  }
  const TvkSimStats after = stats();
  EXPECT_EQ(after.registerReads, before.registerReads);
  EXPECT_EQ(after.registerWrites, before.registerWrites);
  eeRelease(ee);
}

TEST_P(FlashSimTest, HeldBusFailsReadAndProgramWithoutTouchingThePart) {
  const Bytes image = randomImage(4);
  // With the bus held, identification fails before any register is written.
  load(part().simName, R"(, "status": 0, "wpCtl": "0x8020", "faults": {"busHeld": true})", image);
  EepromStorage first;
  EXPECT_EQ(eeInit(first.get(), kBoard), EE_ERR_FLASH_NOT_FOUND);
  EXPECT_EQ(stats().registerWrites, 0u);

  // Attached by hand, as if another agent took the bus after identification.
  SerialEeprom* ee = storage.get();
  // The object is built by hand on raw storage, repeating the attach steps except identification.
  // The part is picked by matching its name in kFlashParts.
  std::construct_at(ee);
  ee->device = kBoard;
  ee->pciDeviceId = config::TVK_DEVID_CORVALIN_1;
  eeEnableMemorySpace(ee);
  ASSERT_EQ(eeMapRegisters(ee), 1);
  ee->writeProtect = line::writeProtect;
  eeInstallLineOps(ee);
  const SimPart& p = part();
  for (const FlashPart& fp : kFlashParts) {
    if (fp.name == p.partName) flashAssign(ee, fp);
  }
  ASSERT_NE(ee->programFn, nullptr);

  Bytes buffer(kPartSize);
  const Bytes data = randomImage(5);
  // Both calls fail without writing a register, and content and status stay as loaded.
  EXPECT_EQ(eeRead(ee, 0, kPartSize, buffer.data()), EE_ERR_READ);
  EXPECT_EQ(eeProgram(ee, data.data(), 0, kPartSize), EE_ERR_PROGRAM);
  EXPECT_EQ(stats().registerWrites, 0u);
  EXPECT_TRUE(flashContent() == image);
  EXPECT_EQ(flashStatus(), 0x00);
  eeRelease(ee);
}

INSTANTIATE_TEST_SUITE_P(Parts, FlashSimTest, ::testing::ValuesIn(simParts()),
                         [](const ::testing::TestParamInfo<SimPart>& p) { return std::string(p.param.simName); });

using FlashSimFaultTest = SimRig;

TEST_F(FlashSimFaultTest, BusyBitThatNeverClearsFailsAfterTheWholeEraseWaitWithProtectionRestored) {
  load("AT25F1024", R"(, "faults": {"busyStuck": true})", randomImage(6));
  EepromStorage storage;
  ASSERT_EQ(eeInit(storage.get(), kBoard), EE_OK);
  const Bytes data = randomImage(7);
  bus.reset();

  EXPECT_EQ(eeProgram(storage.get(), data.data(), 0, kPartSize), EE_ERR_PROGRAM);

  // The events right after the 0x62 frame show the erase wait.
  const std::size_t erase = bus.findFrame(0, {0x62});
  ASSERT_NE(erase, BusRecorder::npos) << bus.dump();
  const BusEvent& polls = bus.events()[erase + 1];
  // Each status poll follows a 1000 us delay, so one million identical polls merge into one event.
  EXPECT_EQ(describe(polls), "frame (after 1000 us) 05 FF x1000000");
  EXPECT_EQ(bus.events()[erase + 2].kind, BusEvent::Kind::Release);
  // Protection is asked for again and the line set, although the stuck part
  // takes no status write.
  const std::size_t protect = bus.findFrame(erase, {kOpWriteStatus, 0x8C});
  ASSERT_NE(protect, BusRecorder::npos) << bus.dump();
  // After the protect write, two million polls with 5 us inside each are merged the same way.
  EXPECT_EQ(describe(bus.events()[protect + 1]), "frame 05 FF (5 us inside) x2000000");
  EXPECT_EQ(bus.countFrames({kOpPageProgram}), 0u);
  EXPECT_EQ(bus.countFrames({kOpRead}), 0u);
  EXPECT_TRUE(writeProtectActive());
  EXPECT_EQ(bus.events().back().kind, BusEvent::Kind::Release);
  // The same argument regenerates the loaded image, so the content is unchanged.
  EXPECT_TRUE(flashContent() == randomImage(6));
  // The busy part ignored the status write: it is still unprotected, and
  // the read-back said so.
  EXPECT_EQ(flashStatus() & 0x0C, 0);
  // A null object reports 0.
  EXPECT_EQ(eeLeftUnprotected(storage.get()), 1);
  EXPECT_EQ(eeLeftUnprotected(nullptr), 0);
  eeRelease(storage.get());
}

TEST_F(FlashSimFaultTest, VerifyBufferThatCannotBeHadFailsEachAttempt) {
  load("PM25LV010");
  EepromStorage storage;
  SerialEeprom* ee = storage.get();
  ASSERT_EQ(eeInit(ee, kBoard), EE_OK);
  Progress progress;
  eeSetProgress(ee, Progress::record, &progress);
  const Bytes data = randomImage(8);
  bus.reset();

  // An empty VerifyBuffer fails every attempt before any read-back. Three passes follow one 0xC7
  // erase, and the call returns 0.
  const VerifyBufferFn none = [](std::size_t) { return VerifyBuffer(); };
  EXPECT_EQ(flashProgram(ee, data.data(), 0, kPartSize, flashPagePass, none), 0);

  EXPECT_TRUE(progress.isRuns(3));
  EXPECT_EQ(bus.countFrames({kOpRead}), 0u);
  EXPECT_EQ(bus.countFrames({0xC7}), 1u);
  EXPECT_NE(bus.findFrame(0, {kOpWriteStatus, 0x8C}), BusRecorder::npos);
  EXPECT_EQ(flashStatus(), 0x8C);
  EXPECT_TRUE(writeProtectActive());
  EXPECT_TRUE(flashContent() == data);  // programmed, just never compared
  eeRelease(ee);
}

TEST_F(FlashSimFaultTest, BoardsThatCannotBeAttached) {
  struct Case {
    const char* what;
    const char* part;
    const char* extra;
    bool linesDriven;
  };
  // A failed map leaves the lines untouched, while a missing part is probed over the lines. Both
  // cases must restore the command register to 0x0005.
  const std::vector<Case> cases{
      {"window not mappable", "AT25F1024", R"(, "command": "0x0005", "faults": {"mapFails": true})", false},
      {"no part answers", "none", R"(, "command": "0x0005")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.part, c.extra);
    EepromStorage storage;
    EXPECT_EQ(eeInit(storage.get(), kBoard), EE_ERR_FLASH_NOT_FOUND);
    EXPECT_EQ(command(), 0x0005);
    EXPECT_EQ(stats().registerWrites != 0, c.linesDriven);
  }
}

TEST_F(FlashSimFaultTest, MemorySpaceIsSwitchedOnForTheAttachAndOffAgainAtRelease) {
  load("SA25F010", R"(, "command": "0x0005")");
  EepromStorage storage;
  ASSERT_EQ(eeInit(storage.get(), kBoard), EE_OK);
  // Attach sets the memory-space bit (0x0005 becomes 0x0007), and release clears it again.
  EXPECT_EQ(command(), 0x0007);
  ASSERT_EQ(eeRelease(storage.get()), EE_OK);
  EXPECT_EQ(command(), 0x0005);
}

}  // namespace
}  // namespace tvk::ee::test
