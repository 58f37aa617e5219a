#include "command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tvk::quellar {
namespace {

struct Parsed {
  bool valid;
  std::vector<std::int32_t> kinds;
};

Parsed parse(const std::string& line, CommandTable* table) {
  Parsed p{parseCommandLine(table, line.c_str()), {}};
  for (int i = 0; i < table->count; ++i) p.kinds.push_back(table->kinds[i]);
  return p;
}

struct LineCase {
  const char* line;  // as run, default device already in front where it applies
  bool valid;
  std::vector<std::int32_t> kinds;
};

class CommandLineCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineCases, ParsesIntoTheExpectedCommands) {
  const LineCase& c = GetParam();
  CommandTable table;
  const Parsed p = parse(c.line, &table);
  EXPECT_EQ(p.valid, c.valid) << c.line;
  if (c.valid) {
    EXPECT_EQ(p.kinds, c.kinds) << c.line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineCases,
    ::testing::Values(
        LineCase{"/dev 100  ", false, {}},                    // a one-space line behind the default device
        LineCase{"/dev 100 -k", true, {Device}},              // -k without its file is dropped
        LineCase{"-k", false, {}},                            // ... unless it is the first option
        LineCase{"/dev 100 -tvout secam", false, {}},         // secam is read as an option
        LineCase{"/dev 100 -tvout PAL", true, {Device, TvStandard}},
        LineCase{"-dev xyz -q", false, {}},                   // the first option dropped
        LineCase{"/dev 100 -q -q", false, {}},                // a kind twice
        LineCase{"/dev 100 a b c d e f g", false, {}},        // nine tokens
        LineCase{"/dev 100 -q -ds -scan -fake", false, {}},   // five commands
        LineCase{"/dev 100 -q -ds -scan", true, {Device, Query, ShowPins, Scan}},
        LineCase{"/dev 100 -q ", false, {}},                  // ends in an empty token
        LineCase{"/dev 100 -o ", true, {Device, Backup}},      // ... which is a file name here
        LineCase{"/dev 100 -mcs x.bin", true, {Device, LoadMcs}},
        LineCase{"/dev 100 -o -q", true, {Device, Query}},    // -o dropped, -q read in its slot
        LineCase{"/dev 100 -force -s a.txt b.txt", true, {Device, Force, Parameters}},
        LineCase{"", false, {}},
        LineCase{"\t-q", false, {}}),                         // tabs are ordinary characters
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(CommandLine, ArgumentsAreLowerCasedAndStored) {
  CommandTable table;
  Parsed p = parse("-DEV 1A0 -O A.BIN", &table);
  ASSERT_TRUE(p.valid);
  EXPECT_EQ(p.kinds, (std::vector<std::int32_t>{Device, Backup}));
  EXPECT_EQ(table.values[0], 0x1A0);
  EXPECT_STREQ(table.names[0][0], "1a0");
  EXPECT_STREQ(table.names[1][0], "a.bin");

  p = parse("-s A.txt B.txt -force", &table);
  ASSERT_TRUE(p.valid);
  EXPECT_EQ(table.nameCounts[0], 2);
  EXPECT_STREQ(table.names[0][0], "a.txt");
  EXPECT_STREQ(table.names[0][1], "b.txt");
  EXPECT_EQ(table.kinds[1], Force);

  p = parse("/dev 100 -tvout ntsc", &table);
  EXPECT_EQ(table.values[1], 0);
}

TEST(CommandLine, TableIsInitialisedAndDroppedKindsStayBehindTheCount) {
  CommandTable table;
  ASSERT_TRUE(parseCommandLine(&table, "/dev 100 -k"));
  EXPECT_EQ(table.count, 1);
  EXPECT_EQ(table.kinds[1], Update) << "the dropped option's kind stays in its slot";
  EXPECT_EQ(table.kinds[2], -1);
  EXPECT_EQ(static_cast<unsigned char>(table.names[3][1][63]), 0xFF);
}

TEST(CommandLine, NamesLongerThanTheirFieldMakeTheLineInvalid) {
  CommandTable table;
  const std::string name63(63, 'n');
  EXPECT_TRUE(parseCommandLine(&table, ("-o " + name63).c_str()));
  EXPECT_EQ(std::string(table.names[0][0]), name63);
  EXPECT_FALSE(parseCommandLine(&table, ("-o " + name63 + "x").c_str()));
  EXPECT_FALSE(parseCommandLine(&table, ("-s a.txt " + name63 + "x").c_str()));
  EXPECT_FALSE(parseCommandLine(&table, ("-dev " + std::string(64, '0')).c_str()));
}

TEST(CommandLine, LinesOverTheLimitAreRefusedNotCut) {
  CommandTable table;
  std::string line = "-q" + std::string(kMaxLineLength - 2, ' ');
  ASSERT_EQ(line.size(), kMaxLineLength);
  EXPECT_FALSE(parseCommandLine(&table, line.c_str())) << "ends in an empty token";
  line = "-o" + std::string(kMaxLineLength - 7, ' ') + "a.bin";
  EXPECT_TRUE(parseCommandLine(&table, line.c_str()));
  EXPECT_FALSE(parseCommandLine(&table, (line + "x").c_str()));
}

TEST(CommandLine, DefaultDeviceGoesInFrontUnlessTheLineNamesOne) {
  EXPECT_EQ(applyDefaultDevice("-q", 0x100, true), "/dev 100 -q");
  EXPECT_EQ(applyDefaultDevice("-q", 0x2A08, true), "/dev 2a08 -q");
  EXPECT_EQ(applyDefaultDevice(" ", 0x100, true), "/dev 100  ");
  EXPECT_EQ(applyDefaultDevice("-q", 0x100, false), "-q");
  EXPECT_EQ(applyDefaultDevice("-DEV 200 -q", 0x100, true), "-DEV 200 -q");
  EXPECT_EQ(applyDefaultDevice("-o my-dev.bin", 0x100, true), "-o my-dev.bin") << "a plain text search";
}

TEST(CommandLine, SplittingAndHex) {
  char line[] = " a  b ";
  char* tokens[kMaxTokens];
  int count = 0;
  ASSERT_TRUE(splitTokens(line, tokens, &count, kMaxTokens));
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(tokens[0], "");
  EXPECT_STREQ(tokens[1], "a");
  EXPECT_STREQ(tokens[2], "b");
  EXPECT_STREQ(tokens[3], "");
  char eight[] = "1 2 3 4 5 6 7 8";
  EXPECT_TRUE(splitTokens(eight, tokens, &count, kMaxTokens));
  char eightAndSpace[] = "1 2 3 4 5 6 7 8 ";
  EXPECT_FALSE(splitTokens(eightAndSpace, tokens, &count, kMaxTokens));

  std::uint32_t v = 7;
  EXPECT_TRUE(parseHex("", &v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(parseHex("fF0a", &v));
  EXPECT_EQ(v, 0xFF0Au);
  EXPECT_TRUE(parseHex("100000001", &v));
  EXPECT_EQ(v, 1u) << "modulo 2^32";
  v = 5;
  EXPECT_FALSE(parseHex("1g", &v));
  EXPECT_FALSE(parseHex("0x10", &v));
}

}  // namespace
}  // namespace tvk::quellar
