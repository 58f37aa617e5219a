/*
 * Tests the command-line parser. The parser fills a CommandTable with command kinds, hex values
 * and file names, and can report why a line was refused. The tests also cover help detection, the
 * usage text, putting a default device in front of a line, token splitting and hex parsing. The
 * helpers copy the kinds of the first `count` slots into a vector, so each case compares its whole
 * command list at once. The parameterised cases use the default line rules, and the other tests
 * compare the Windows and POSIX rule sets.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tvk::quellar {
namespace {

// Outcome of one parse: whether the line was accepted, and the kinds of the accepted slots in slot
// order.
struct Parsed {
  bool valid;
  std::vector<std::int32_t> kinds;
};

// Only slots below table->count are copied, so a dropped option whose kind still sits in the table
// past the count does not appear in kinds.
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

// Kinds are compared only for valid lines, because the cases do not pin down what a refused line
// leaves in the table.
TEST_P(CommandLineCases, ParsesIntoTheExpectedCommands) {
  const LineCase& c = GetParam();
  CommandTable table;
  const Parsed p = parse(c.line, &table);
  EXPECT_EQ(p.valid, c.valid) << c.line;
  if (c.valid) {
    EXPECT_EQ(p.kinds, c.kinds) << c.line;
  }
}

// The name generator labels each case by its index (case0, case1, ...), because the lines hold
// spaces, slashes and dashes that gtest does not allow in test names.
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

// Same as parse, but with explicit line rules and no diagnosis (nullptr).
Parsed parseWith(const std::string& line, CommandTable* table, const LineRules& rules) {
  Parsed p{parseCommandLine(table, line.c_str(), nullptr, rules), {}};
  for (int i = 0; i < table->count; ++i) p.kinds.push_back(table->kinds[i]);
  return p;
}

// Under both rule sets, options are matched without regard to case, and the device text is
// lower-cased and read as hex 0x1A0 into values[0]. The two rule sets differ only in file names:
// Windows lower-cases them, POSIX keeps them as typed. The second -s file lands in names[2][1], so
// nameCounts[2] is 2. The same table is reused on the line with -TVOUT Pal, where Pal is stored as
// value 1 in slot 1.
TEST(CommandLine, WindowsLowerCasesTheWholeLineAndPosixKeepsFileNames) {
  struct Case {
    const LineRules* rules;
    const char* device;
    const char* first;
    const char* second;
  };
  for (const Case& c : {Case{&kWindowsLineRules, "1a0", "a.bin", "b.txt"},
                        Case{&kPosixLineRules, "1a0", "A.BIN", "B.txt"}}) {
    CommandTable table;
    Parsed p = parseWith("-DEV 1A0 -O A.BIN -S a.TXT B.txt", &table, *c.rules);
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.kinds, (std::vector<std::int32_t>{Device, Backup, Parameters}));
    EXPECT_EQ(table.values[0], 0x1A0);
    EXPECT_STREQ(table.names[0][0], c.device) << "the device text is a value, not a name";
    EXPECT_STREQ(table.names[1][0], c.first);
    EXPECT_STREQ(table.names[2][1], c.second);
    EXPECT_EQ(table.nameCounts[2], 2);
    ASSERT_TRUE(parseWith("-Dev 1 -TVOUT Pal", &table, *c.rules).valid);
    EXPECT_EQ(table.values[1], 1);
  }
}

// After a file option, POSIX reads a word starting with / as a path, while Windows reads it as an
// option spelling, so those lines fail on Windows. "/SCAN" is an option spelling under both rule
// sets, so the -o before it is dropped and Scan takes the slot. "/tmp" where an option must stand
// fails under both.
TEST(CommandLine, SlashStartsAPathOnPosixUnlessItIsAnOptionSpelling) {
  struct Case {
    const char* line;
    bool windowsValid;
    bool posixValid;
    std::vector<std::int32_t> posixKinds;
    const char* posixName;  // first name of the last accepted slot
  };
  const Case cases[] = {
      {"-k /home/Me/New.bin", false, true, {Update}, "/home/Me/New.bin"},
      {"/dev 100 -o /tmp/Backup.bin", false, true, {Device, Backup}, "/tmp/Backup.bin"},
      {"/dev 100 -s /a/P.txt /b/Q.txt", false, true, {Device, Parameters}, "/a/P.txt"},
      {"/dev 100 -o /SCAN", true, true, {Device, Scan}, nullptr},  // an option spelling: -o is dropped
      {"/Q", true, true, {Query}, nullptr},
      {"/dev 100 /tmp", false, false, {}, nullptr},  // a path where an option must stand
  };
  for (const Case& c : cases) {
    CommandTable table;
    EXPECT_EQ(parseWith(c.line, &table, kWindowsLineRules).valid, c.windowsValid) << c.line;
    const Parsed p = parseWith(c.line, &table, kPosixLineRules);
    EXPECT_EQ(p.valid, c.posixValid) << c.line;
    if (!c.posixValid) continue;
    EXPECT_EQ(p.kinds, c.posixKinds) << c.line;
    if (c.posixName != nullptr) {
      EXPECT_STREQ(table.names[table.count - 1][0], c.posixName) << c.line;
    }
  }
}

// Each refused line sets one LineProblem and a text that contains the expected phrase and always
// ends with the help hint. In the TooLong case the line is kMaxLineLength plus 2 characters long.
// The final block checks that an accepted line resets a diagnosis left over from earlier to None
// with empty text.
TEST(CommandLine, InvalidLinesSayWhatWasWrong) {
  struct Case {
    std::string line;
    LineProblem problem;
    std::string text;
  };
  const Case cases[] = {
      {"/dev 100 -zz", LineProblem::UnknownWord, "\"-zz\" is not an option."},
      {"/dev 100 -q ", LineProblem::UnknownWord, "An empty word (from a space at the start or end of the line)"},
      {"/dev 100 -tvout secam", LineProblem::UnknownWord, "\"secam\" is not an option."},
      {"-k", LineProblem::MissingArgument, "-k needs a file name."},
      {"-O -q", LineProblem::MissingArgument, "-O needs a file name."},
      {"-tvout secam", LineProblem::MissingArgument, "-tvout needs ntsc or pal."},
      {"-dev xyz -q", LineProblem::MissingArgument, "-dev needs the board's PCI location in hexadecimal"},
      {"/dev 100 -o " + std::string(64, 'n'), LineProblem::NameTooLong, "is longer than 63 characters."},
      {"/dev 100 -s a.txt " + std::string(64, 'n'), LineProblem::NameTooLong, "is longer than 63 characters."},
      {"/dev 100 -q -Q", LineProblem::GivenTwice, "-q is given more than once."},
      {"/dev 100 -q -ds -scan -fake", LineProblem::TooManyCommands, "\"-fake\" is one too many."},
      {"/dev 100 a b c d e f g", LineProblem::TooManyWords, "more than 8 words"},
      {"-q" + std::string(kMaxLineLength, ' '), LineProblem::TooLong, "longer than 511 characters."},
  };
  for (const Case& c : cases) {
    CommandTable table;
    LineDiagnosis why;
    EXPECT_FALSE(parseCommandLine(&table, c.line.c_str(), &why)) << c.line;
    EXPECT_EQ(why.problem, c.problem) << c.line;
    EXPECT_NE(why.text.find(c.text), std::string::npos) << c.line << ": " << why.text;
    EXPECT_TRUE(why.text.ends_with(" Type \"quellar -h\" for help.")) << why.text;
  }
  CommandTable table;
  LineDiagnosis why{LineProblem::UnknownWord, "left over"};
  EXPECT_TRUE(parseCommandLine(&table, "/dev 100 -q", &why));
  EXPECT_EQ(why.problem, LineProblem::None);
  EXPECT_EQ(why.text, "");
}

// asksForHelp finds a help word in any position and in any case, even past the token limit, as in
// "1 2 ... 9 -?". The same words after a default device make parseCommandLine refuse the line
// under both rule sets. Words that only contain or resemble a help word ("-hh", "/help",
// "help.bin" as a file name) do not count.
TEST(CommandLine, HelpWordsAreNeverValidAndAreFoundAnywhere) {
  for (const char* line : {"-h", "--help", "-?", "/?", "-H", "--HELP", "/dev 100 -q -h", "-o a.bin /?",
                           "1 2 3 4 5 6 7 8 9 -?"}) {
    EXPECT_TRUE(asksForHelp(line)) << line;
    CommandTable table;
    EXPECT_FALSE(parseCommandLine(&table, (std::string("/dev 100 ") + line).c_str(), nullptr, kPosixLineRules))
        << line;
    EXPECT_FALSE(parseCommandLine(&table, (std::string("/dev 100 ") + line).c_str(), nullptr, kWindowsLineRules))
        << line;
  }
  // An empty line is not a request for help.
  for (const char* line : {"", "-q", "-o help.bin", "-hh", "-o h", "/help"}) EXPECT_FALSE(asksForHelp(line)) << line;
}

// The usage text names every option with its argument form. Its note on file names depends on the
// rules: POSIX says they keep their case, Windows says they are included.
TEST(CommandLine, UsageNamesEveryOptionAndTheHostsRules) {
  const std::string posix = usageText(kPosixLineRules);
  for (const char* option : {"-q ", "-scan ", "-dev LOCATION", "-ds ", "-o FILE", "-d FILE", "-dmcs FILE",
                             "-mcd FILE", "-i FILE", "-k FILE", "-s FILE [FILE2]", "-tvout ntsc|pal", "-fake ",
                             "-force ", "-mcs FILE", "-h, --help, -?, /?", "63 characters", "init.dat",
                             "Exit codes: 1"})
    EXPECT_NE(posix.find(option), std::string::npos) << option;
  EXPECT_NE(posix.find("file names keep their case"), std::string::npos);
  const std::string windows = usageText(kWindowsLineRules);
  EXPECT_NE(windows.find("file names included"), std::string::npos);
  EXPECT_EQ(windows.find("file names keep their case"), std::string::npos);
}

// "-k" without a file is dropped, so count is 1, but Update stays in kinds[1]. The next slot still
// holds its initial -1, and name buffers start filled with 0xFF bytes; here that is checked at the
// last byte of names[3][1].
TEST(CommandLine, TableIsInitialisedAndDroppedKindsStayBehindTheCount) {
  CommandTable table;
  ASSERT_TRUE(parseCommandLine(&table, "/dev 100 -k"));
  EXPECT_EQ(table.count, 1);
  EXPECT_EQ(table.kinds[1], Update) << "the dropped option's kind stays in its slot";
  EXPECT_EQ(table.kinds[2], -1);
  EXPECT_EQ(static_cast<unsigned char>(table.names[3][1][63]), 0xFF);
}

// A name field holds at most 63 characters plus the terminator. A 63-character name is accepted
// whole, and 64 characters refuse the line, whether in the first -o name, the second -s name or
// the device text.
TEST(CommandLine, NamesLongerThanTheirFieldMakeTheLineInvalid) {
  CommandTable table;
  const std::string name63(63, 'n');
  EXPECT_TRUE(parseCommandLine(&table, ("-o " + name63).c_str()));
  EXPECT_EQ(std::string(table.names[0][0]), name63);
  EXPECT_FALSE(parseCommandLine(&table, ("-o " + name63 + "x").c_str()));
  EXPECT_FALSE(parseCommandLine(&table, ("-s a.txt " + name63 + "x").c_str()));
  EXPECT_FALSE(parseCommandLine(&table, ("-dev " + std::string(64, '0')).c_str()));
}

// The first line is exactly kMaxLineLength long and fails only because of its trailing empty
// token. The -o line is also exactly kMaxLineLength long (2 + (kMaxLineLength - 7) + 5) and
// passes. One more character refuses the line instead of cutting it.
TEST(CommandLine, LinesOverTheLimitAreRefusedNotCut) {
  CommandTable table;
  std::string line = "-q" + std::string(kMaxLineLength - 2, ' ');
  ASSERT_EQ(line.size(), kMaxLineLength);
  EXPECT_FALSE(parseCommandLine(&table, line.c_str())) << "ends in an empty token";
  line = "-o" + std::string(kMaxLineLength - 7, ' ') + "a.bin";
  EXPECT_TRUE(parseCommandLine(&table, line.c_str()));
  EXPECT_FALSE(parseCommandLine(&table, (line + "x").c_str()));
}

// applyDefaultDevice, when enabled, prepends "/dev <lower-case hex> "; for example, 0x2A08 gives
// "/dev 2a08". A device option already on the line, with a dash or slash and in any case, leaves
// the line unchanged. A line of a single space still gets the prefix, which gives the first
// parameterised case.
TEST(CommandLine, DefaultDeviceGoesInFrontUnlessTheLineNamesOne) {
  for (const LineRules* rules : {&kWindowsLineRules, &kPosixLineRules}) {
    EXPECT_EQ(applyDefaultDevice("-q", 0x100, true, *rules), "/dev 100 -q");
    EXPECT_EQ(applyDefaultDevice("-q", 0x2A08, true, *rules), "/dev 2a08 -q");
    EXPECT_EQ(applyDefaultDevice(" ", 0x100, true, *rules), "/dev 100  ");
    EXPECT_EQ(applyDefaultDevice("-q", 0x100, false, *rules), "-q");
    EXPECT_EQ(applyDefaultDevice("-DEV 200 -q", 0x100, true, *rules), "-DEV 200 -q");
    EXPECT_EQ(applyDefaultDevice("-q /Dev 200", 0x100, true, *rules), "-q /Dev 200");
  }
  // Windows searches the text, so a file name that holds it counts; on
  // POSIX, where paths start with /dev and folders are named so, only a
  // word does.
  EXPECT_EQ(applyDefaultDevice("-o my-dev.bin", 0x100, true, kWindowsLineRules), "-o my-dev.bin");
  EXPECT_EQ(applyDefaultDevice("-o my-dev.bin", 0x100, true, kPosixLineRules), "/dev 100 -o my-dev.bin");
  EXPECT_EQ(applyDefaultDevice("-k /dev/shm/new.bin", 0x100, true, kPosixLineRules), "/dev 100 -k /dev/shm/new.bin");
}

// Each leading or trailing space yields an empty token, while the two spaces between a and b yield
// none, so " a  b " splits into four tokens. Eight tokens fit kMaxTokens, but a trailing space
// adds a ninth, empty token and the split fails.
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

  // parseHex reads an empty string as 0 and accepts mixed case. Digits beyond 32 bits wrap around,
  // so "100000001" gives 1. A non-hex digit or a "0x" prefix makes it fail.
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
