/*
 * Tests the global hw table: every slot starts as hwStub of its own type, hwBind fills slots from
 * a library's exports by name, and hwUnbind restores the stubs. forEachSlot visits the slots in
 * table order together with their export names, and both countStubs and the per-name test rely on
 * that order. RecordingLibraryTest binds a real shared library through the host platform and reads
 * back the configuration address each call produced.
 */
#include "hwaccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "fake_platform.h"

namespace tvk::hw {
namespace {

using platform::FakeLibrary;
using platform::FakePlatform;
using platform::FakeSystem;
using platform::ProcAddr;
using platform::ScopedPlatform;

// decltype(slot) is a reference, so remove_reference_t yields the slot's own pointer type to pick
// the matching hwStub.
int countStubs() {
  int stubs = 0;
  forEachSlot(hw, [&](auto& slot, const char*) {
    if (slot == hwStub<std::remove_reference_t<decltype(slot)>>) ++stubs;
  });
  return stubs;
}

// Returns 1 and writes a known value, so a bound slot shows in both the result and the output.
std::int32_t fakeCsReadDword(PciLocation, std::uint32_t, std::uint32_t* out) {
  *out = 0x12345678;
  return 1;
}

template <typename Fn>
ProcAddr asProc(Fn fn) {
  return reinterpret_cast<ProcAddr>(fn);
}

class HwAccessTest : public ::testing::Test {
 protected:
  void TearDown() override { hwUnbind(); }
};

// The csReadDword stub returns 0 and leaves value at its marker.
TEST_F(HwAccessTest, TableStartsAndEndsWithStubsThatTouchNothing) {
  EXPECT_EQ(countStubs(), kHwSlotCount);
  std::uint32_t value = 0xAAAA5555;
  EXPECT_EQ(hw.csReadDword(0x100, 0, &value), 0);
  EXPECT_EQ(value, 0xAAAA5555u);
  EXPECT_EQ(hw.memMap(0xF0000000, 0x1FFF), 0u);
}

TEST_F(HwAccessTest, ModuleWithoutExportsLeavesEveryStub) {
  FakeSystem sys;
  FakePlatform os(sys);
  FakeLibrary empty;
  EXPECT_EQ(hwBind(&empty, os), 1);
  EXPECT_EQ(countStubs(), kHwSlotCount);
  std::uint32_t value = 7;
  EXPECT_EQ(hw.csReadDword(0x100, 0x2C, &value), 0);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(hw.memMap(0xF0000000, 0x1FFF), 0u);
}

// A null module still returns 1 and keeps the binding already made; only hwUnbind brings back the
// stub.
TEST_F(HwAccessTest, NullModuleChangesNothingAndUnbindRestoresStubs) {
  FakeSystem sys;
  FakePlatform os(sys);
  FakeLibrary lib;
  lib.exports["csReadDword"] = asProc(&fakeCsReadDword);
  ASSERT_EQ(hwBind(&lib, os), 1);
  EXPECT_EQ(countStubs(), kHwSlotCount - 1);

  EXPECT_EQ(hwBind(nullptr, os), 1);
  std::uint32_t value = 0;
  EXPECT_EQ(hw.csReadDword(0, 0, &value), 1);
  EXPECT_EQ(value, 0x12345678u);

  EXPECT_EQ(hwUnbind(), 1);
  EXPECT_EQ(countStubs(), kHwSlotCount);
  value = 3;
  EXPECT_EQ(hw.csReadDword(0, 0, &value), 0);
  EXPECT_EQ(value, 3u);
}

TEST_F(HwAccessTest, EveryExportNameBindsItsOwnSlot) {
  // Each slot looked up under its own name: bind a library that exports only
  // one name at a time and check that exactly one slot changed, in order.
  FakeSystem sys;
  FakePlatform os(sys);
  std::vector<std::string> names;
  forEachSlot(hw, [&](auto&, const char* name) { names.push_back(name); });
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kHwSlotCount));
  EXPECT_EQ(names.front(), "csReadWrite");
  EXPECT_EQ(names[11], "memReadDword");
  EXPECT_EQ(names[15], "memWriteDword");
  EXPECT_EQ(names[25], "tmDelay");
  EXPECT_EQ(names.back(), "memUnmap");
  // Each pass binds one name, expects the single changed slot at index i, then unbinds so the next
  // pass starts from stubs. The slots are compared here, never called.
  for (std::size_t i = 0; i < names.size(); ++i) {
    FakeLibrary lib;
    lib.exports[names[i]] = asProc(&fakeCsReadDword);
    hwBind(&lib, os);
    std::size_t index = 0, changed = 0, at = 0;
    forEachSlot(hw, [&](auto& slot, const char*) {
      if (slot != hwStub<std::remove_reference_t<decltype(slot)>>) {
        ++changed;
        at = index;
      }
      ++index;
    });
    EXPECT_EQ(changed, 1u) << names[i];
    EXPECT_EQ(at, i) << names[i];
    hwUnbind();
  }
}

// Through a real library loaded by the host platform: the configuration
// address that an operation reaches, directly and through the wrappers.
class RecordingLibraryTest : public HwAccessTest {
 protected:
  void SetUp() override {
    lib_ = platform::hostPlatform().loadLibrary("libtvkhwtest.so");
    ASSERT_NE(lib_, nullptr) << "the recording library is built beside the tests";
    ASSERT_EQ(hwBind(lib_, platform::hostPlatform()), 1);
    lastAddress_ = reinterpret_cast<std::uint32_t (*)()>(
        platform::hostPlatform().procAddress(lib_, "testHwLastConfigAddress"));
    ASSERT_NE(lastAddress_, nullptr);
  }
  // Unbinds before freeing, so no slot points into the unloaded library.
  void TearDown() override {
    hwUnbind();
    platform::hostPlatform().freeLibrary(lib_);
  }
  platform::LibHandle lib_ = nullptr;
  std::uint32_t (*lastAddress_)() = nullptr;
};

// The three location arguments land at bits 16, 11 and 8 above the offset byte: 0x12 << 16 | 0x1F
// << 11 | 7 << 8 is 0x12FF00, and adding 0x18 gives 0x12FF18.
TEST_F(RecordingLibraryTest, LocationAndOffsetFormTheConfigurationAddress) {
  std::uint32_t value = 0;
  EXPECT_EQ(hw.csReadDword(pciLocation(1, 0), 0x2C, &value), 1);
  EXPECT_EQ(lastAddress_(), 0x1002Cu);
  EXPECT_EQ(value, 0xC0DE002Cu);
  hw.csReadDword(pciLocation(0x12, 0x1F, 7), 0x18, &value);
  EXPECT_EQ(lastAddress_(), 0x12FF18u);
  EXPECT_EQ(configAddress(pciLocation(0x12, 0x1F, 7), 0x18), 0x12FF18u);
  // Not exported by the library: still the stub.
  EXPECT_EQ(hw.memMap(0xF0000000, 0x1FFF), 0u);
}

// device is not the first field and other holds 0xFFFFFFFF, so the wrappers must take the location
// through pciLocationOf rather than from the object's first word.
struct BoardObject {
  std::uint32_t other;
  PciLocation device;
};
PciLocation pciLocationOf(const BoardObject& object) { return object.device; }

// Location 0x100 becomes 0x10000, so each offset shows in the low byte of the recorded address.
TEST_F(RecordingLibraryTest, ObjectWrappersUseTheObjectsLocation) {
  const BoardObject object{0xFFFFFFFF, 0x100};
  std::uint16_t deviceId = 0;
  EXPECT_EQ(objCfgRead16(&object, 2, &deviceId), 1);
  EXPECT_EQ(lastAddress_(), 0x10002u);
  EXPECT_EQ(deviceId, 0x0002);
  std::uint32_t bar = 0;
  objCfgRead32(&object, 0x14, &bar);
  EXPECT_EQ(lastAddress_(), 0x10014u);
  objCfgWrite8(&object, 4, 0x06);
  EXPECT_EQ(lastAddress_(), 0x10004u);
  // Not exported: the stub answers and leaves the value alone.
  std::uint8_t command = 0x5A;
  EXPECT_EQ(objCfgRead8(&object, 4, &command), 0);
  EXPECT_EQ(command, 0x5A);
}

}  // namespace
}  // namespace tvk::hw
