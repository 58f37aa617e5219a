// Every case of these tests runs the utility's life (or a part of it) as if
// in a process of its own: what the process keeps across its life (the
// driver package, the board table, the console's once-only warning) starts
// fresh before each case, so no case depends on the ones run before it.
#include <gtest/gtest.h>

#include "console.h"
#include "deploy.h"
#include "discovery.h"

namespace {

class FreshProcess : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    tvk::hw::resetProcessPackage();
    tvk::bios::boardTable() = tvk::bios::BoardTable{};
    tvk::quellar::consoleSession() = tvk::quellar::ConsoleSession{};
  }
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcess);
  return true;
}();

}  // namespace
