/*
 * Turns a quellar command line into a CommandTable. parseCommandLine bounds and copies the line,
 * lower-cases it when the rules say so, lets splitTokens cut it at spaces and parseOptions match
 * each word against kOptions, filling one table slot per accepted command with its kind, value and
 * names, and finally refuses a kind given twice. Every refusal goes through fail, which fills the
 * optional LineDiagnosis with a problem and a sentence ending in the help hint. applyDefaultDevice
 * puts a /dev option in front of a line that names no device; asksForHelp and usageText serve the
 * help words.
 */
#include "command_line.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tvk::quellar {

namespace {

// File takes one name, Files one or two, Hex a PCI location, TvWord ntsc or pal.
enum class Argument { None, File, Files, Hex, TvWord };

struct OptionSpec {
  std::string_view slash;
  std::string_view dash;
  CommandKind kind;
  Argument argument;
};

// Each command has a slash and a dash spelling; findOption and optionOfKind return the first
// match, and no two entries share a word or a kind.
constexpr std::array kOptions{
    OptionSpec{"/d", "-d", DumpPins, Argument::File},
    OptionSpec{"/dev", "-dev", Device, Argument::Hex},
    OptionSpec{"/ds", "-ds", ShowPins, Argument::None},
    OptionSpec{"/dmcs", "-dmcs", DumpMcs, Argument::File},
    OptionSpec{"/i", "-i", Install, Argument::File},
    OptionSpec{"/k", "-k", Update, Argument::File},
    OptionSpec{"/o", "-o", Backup, Argument::File},
    OptionSpec{"/s", "-s", Parameters, Argument::Files},
    OptionSpec{"/scan", "-scan", Scan, Argument::None},
    OptionSpec{"/tvout", "-tvout", TvStandard, Argument::TvWord},
    OptionSpec{"/q", "-q", Query, Argument::None},
    OptionSpec{"/mcs", "-mcs", LoadMcs, Argument::File},
    OptionSpec{"/mcd", "-mcd", DumpTail, Argument::File},
    OptionSpec{"/fake", "-fake", Fake, Argument::None},
    OptionSpec{"/force", "-force", Force, Argument::None},
};

// Lower-cases ASCII letters only; other bytes pass unchanged.
std::string lowered(std::string_view token) {
  std::string word(token);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word;
}

// Option words are compared without regard to case.
const OptionSpec* findOption(std::string_view token) {
  const std::string word = lowered(token);
  for (const OptionSpec& o : kOptions)
    if (word == o.slash || word == o.dash) return &o;
  return nullptr;
}

constexpr std::array<std::string_view, 4> kHelpWords{"-h", "--help", "-?", "/?"};

bool isHelpWord(std::string_view token) {
  const std::string word = lowered(token);
  // Compared lower-cased, so "--HELP" and "/?" both count.
  return std::find(kHelpWords.begin(), kHelpWords.end(), word) != kHelpWords.end();
}

// A word that stands where an option may: every word that starts with '-',
// and those that start with '/' as the host's rules say.
bool looksLikeOption(const char* token, const LineRules& rules) {
  // An empty word starts with its terminator and is never option-like. Without
  // slashIsAlwaysOption, "/dev" is an option but "/tmp/x" a path.
  if (token[0] == '-') return true;
  if (token[0] != '/') return false;
  return rules.slashIsAlwaysOption || findOption(token) != nullptr || isHelpWord(token);
}

// TV standard words and their values.
bool tvStandard(std::string_view token, std::int32_t* value) {
  const std::string word = lowered(token);
  if (word == "ntsc") *value = 0;
  else if (word == "pal") *value = 1;
  else return false;
  return true;
}

// Names take any word; a Hex argument must be only hex digits and a TV word ntsc or pal, in any
// case.
bool acceptable(const OptionSpec& option, const char* token) {
  std::uint32_t ignored;
  std::int32_t standard;
  switch (option.argument) {
    case Argument::Hex: return parseHex(token, &ignored);
    case Argument::TvWord: return tvStandard(token, &standard);
    default: return true;
  }
}

// Copies a name argument; a name that does not fit its field makes the line
// invalid rather than naming some other file.
bool copyName(char (&field)[kNameSize], std::string_view token) {
  // kNameSize counts the terminator, so a name of kNameSize-1 characters is the longest kept.
  if (token.size() >= kNameSize) return false;
  std::memcpy(field, token.data(), token.size());
  field[token.size()] = '\0';
  return true;
}

constexpr std::string_view kSeeHelp = " Type \"quellar -h\" for help.";

bool fail(LineDiagnosis* why, LineProblem problem, const std::string& text) {
  // Always returns false so callers can return its result; the diagnosis is filled only when one
  // was asked for.
  if (why != nullptr) *why = {problem, text + std::string(kSeeHelp)};
  return false;
}

bool unknownWord(LineDiagnosis* why, std::string_view token) {
  // splitTokens yields an empty first word for a leading space and an empty last word for a
  // trailing one.
  if (token.empty())
    return fail(why, LineProblem::UnknownWord, "An empty word (from a space at the start or end of the line) is not an option.");
  return fail(why, LineProblem::UnknownWord, "\"" + std::string(token) + "\" is not an option.");
}

bool missingArgument(LineDiagnosis* why, const OptionSpec& option, std::string_view token) {
  std::string needs;
  switch (option.argument) {
    case Argument::Hex: needs = "the board's PCI location in hexadecimal, as -scan shows it"; break;
    case Argument::TvWord: needs = "ntsc or pal"; break;
    default: needs = "a file name"; break;
  }
  return fail(why, LineProblem::MissingArgument, std::string(token) + " needs " + needs + ".");
}

bool nameTooLong(LineDiagnosis* why, std::string_view name) {
  return fail(why, LineProblem::NameTooLong,
              "\"" + std::string(name) + "\" is longer than " + std::to_string(kNameSize - 1) + " characters.");
}

const OptionSpec* optionOfKind(std::int32_t kind) {
  // Used to name a duplicated command by its dash spelling.
  for (const OptionSpec& o : kOptions)
    if (o.kind == kind) return &o;
  return nullptr;
}

}  // namespace

std::string applyDefaultDevice(const std::string& line, hw::PciLocation defaultLocation, bool hasDefault,
                               const LineRules& rules) {
  const std::string lower = lowered(line);
  bool namesDevice = false;
  if (rules.deviceTestByText) {
    // A plain text search: a file name that holds the text counts too.
    namesDevice = lower.find("/dev") != std::string::npos || lower.find("-dev") != std::string::npos;
  } else {
    // Word by word: only a word that is exactly /dev or -dev counts; the at <= size bound also
    // visits an empty last word.
    for (std::size_t at = 0; at <= lower.size() && !namesDevice;) {
      const std::size_t end = std::min(lower.find(' ', at), lower.size());
      const std::string_view word = std::string_view(lower).substr(at, end - at);
      namesDevice = word == "/dev" || word == "-dev";
      at = end + 1;
    }
  }
  if (namesDevice || !hasDefault) return line;
  char prefix[32];
  // For example, location 0x10 and the line "-q" give "/dev 10 -q".
  std::snprintf(prefix, sizeof prefix, "/dev %x ", static_cast<unsigned>(defaultLocation));
  // A result over the line limit is refused by the parser, never cut.
  return prefix + line;
}

void lowerCase(char* line) {
  for (char* p = line; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

bool splitTokens(char* line, char* tokens[], int* count, int maxTokens) {
  // Counting starts at 1, so an empty line yields one empty word; consecutive spaces separate just
  // two words. Example: "-q  -scan" gives "-q" and "-scan".
  int n = 1;
  tokens[0] = line;
  char* p = line;
  while (*p != '\0') {
    if (*p != ' ') {
      ++p;
      continue;
    }
    // A space after the maxTokens-th word fails the split even when nothing follows it; count is
    // then maxTokens.
    if (n == maxTokens) {
      *count = n;
      return false;
    }
    *p++ = '\0';
    while (*p == ' ') ++p;
    tokens[n++] = p;
  }
  *count = n;
  return true;
}

bool parseHex(const char* text, std::uint32_t* value) {
  // Upper and lower digits both count; an empty text gives 0 and true. Example: "1A" gives 26.
  std::uint32_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    std::uint32_t digit;
    if (*p >= '0' && *p <= '9') digit = static_cast<std::uint32_t>(*p - '0');
    else if (*p >= 'a' && *p <= 'f') digit = static_cast<std::uint32_t>(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'F') digit = static_cast<std::uint32_t>(*p - 'A' + 10);
    else return false;
    v = v * 16 + digit;
  }
  *value = v;
  return true;
}

bool parseOptions(int tokenCount, char* tokens[], CommandTable* table, const LineRules& rules, LineDiagnosis* why) {
  // i walks the words, z the table slots; z and table->count rise together, only for an accepted
  // command.
  int i = 0, z = 0;
  bool accepted = false;
  while (i < tokenCount) {
    const OptionSpec* option = findOption(tokens[i]);
    // Every slot is taken: a further option is one command too many.
    if (z == kMaxCommands) {
      if (option == nullptr) return unknownWord(why, tokens[i]);
      return fail(why, LineProblem::TooManyCommands,
                  "More than " + std::to_string(kMaxCommands) + " commands: \"" + tokens[i] + "\" is one too many.");
    }
    // Reset for every slot tried, as a dropped option's slot is reused.
    table->nameCounts[z] = 1;
    if (option == nullptr) return unknownWord(why, tokens[i]);
    const char* optionWord = tokens[i];
    table->kinds[z] = option->kind;
    ++i;
    if (option->argument == Argument::None) {
      ++table->count;
      ++z;
      accepted = true;
    } else {
      if (i >= tokenCount) {
        // The option lacks its argument: dropped.
        return accepted || missingArgument(why, *option, optionWord);
      }
      const char* argument = tokens[i];
      if (looksLikeOption(argument, rules) || !acceptable(*option, argument)) {
        // Dropped; its slot is reused and token i is read as an option.
        if (!accepted) return missingArgument(why, *option, optionWord);
        // The slot z is not advanced, so the next option overwrites it. Example: "-q -o -scan"
        // keeps -q and -scan.
        continue;
      }
      switch (option->argument) {
        case Argument::Hex: {
          std::uint32_t location = 0;
          // Already checked by acceptable; the lower-cased text is kept as the slot's name as
          // well.
          parseHex(argument, &location);
          table->values[z] = static_cast<std::int32_t>(location);
          if (!copyName(table->names[z][0], lowered(argument))) return nameTooLong(why, argument);
          break;
        }
        case Argument::TvWord: tvStandard(argument, &table->values[z]); break;
        default:
          if (!copyName(table->names[z][0], argument)) return nameTooLong(why, argument);
      }
      ++i;
      // A second name is taken only when the next word is not option-like.
      if (option->argument == Argument::Files && i < tokenCount && !looksLikeOption(tokens[i], rules)) {
        if (!copyName(table->names[z][1], tokens[i])) return nameTooLong(why, tokens[i]);
        table->nameCounts[z] = 2;
        ++i;
      }
      ++table->count;
      ++z;
      accepted = true;
    }
  }
  // False only when nothing was accepted, for instance with tokenCount 0, then with no diagnosis.
  return accepted;
}

bool parseCommandLine(CommandTable* table, const char* line, LineDiagnosis* why, const LineRules& rules) {
  // Every unused slot is left filled with 0xFF bytes; only count is zeroed.
  std::memset(table, 0xFF, sizeof *table);
  table->count = 0;
  if (why != nullptr) *why = {};
  char buffer[kMaxLineLength + 1];
  const std::size_t length = std::strlen(line);
  // The buffer holds kMaxLineLength characters and the terminator, so a longer line is refused
  // before copying.
  if (length > kMaxLineLength)
    return fail(why, LineProblem::TooLong, "The line is longer than " + std::to_string(kMaxLineLength) + " characters.");
  std::memcpy(buffer, line, length + 1);
  // With lowerCaseNames the whole line, file names included, is lowered before splitting.
  if (rules.lowerCaseNames) lowerCase(buffer);
  char* tokens[kMaxTokens];
  int count = 0;
  if (!splitTokens(buffer, tokens, &count, kMaxTokens))
    return fail(why, LineProblem::TooManyWords,
                "The line holds more than " + std::to_string(kMaxTokens) +
                    " words (a device option that the program puts in front counts as 2).");
  if (!parseOptions(count, tokens, table, rules, why)) return false;
  // Pairwise check after parsing: "-o a -o b" fails with "-o is given more than once."
  for (int a = 0; a < table->count; ++a)
    for (int b = a + 1; b < table->count; ++b)
      if (table->kinds[a] == table->kinds[b])
        return fail(why, LineProblem::GivenTwice,
                    std::string(optionOfKind(table->kinds[a])->dash) + " is given more than once.");
  return true;
}

bool asksForHelp(const std::string& line) {
  // Any word of the raw line counts, even one standing as an argument: "-o -h" asks for help.
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (isHelpWord(std::string_view(line).substr(at, end - at))) return true;
    at = end + 1;
  }
  return false;
}

std::string usageText(const LineRules& rules) {
  std::string text =
      "Usage: quellar [option [argument]]...\n"
      "Without a command line the wizard starts. Options (either spelling, -o or /o):\n"
      "  -q               show the board information; end without waiting for a key\n"
      "  -scan            list the supported boards with their PCI locations\n"
      "  -dev LOCATION    work on the board at LOCATION (hexadecimal, as -scan shows it);\n"
      "                   without it, on the board the program selects\n"
      "  -ds              show the product information as parameter text\n"
      "  -o FILE          back up the whole serial EEPROM (the raw flash content) into FILE\n"
      "  -d FILE          write the product information as parameter text into FILE\n"
      "  -dmcs FILE       write the medical calibration structure into FILE\n"
      "  -mcd FILE        write the last 4 KB of the flash (the tail block) into FILE\n"
      "  -i FILE          program the BIOS of FILE, keeping the board's product\n"
      "                   information (serial number, settings); a dual-chip board's\n"
      "                   second chip gets the same BIOS\n"
      "  -k FILE          program the BIOS of FILE with the file's own product information\n"
      "  -s FILE [FILE2]  apply a parameter file (FILE2: for the second chip) and program\n"
      "  -tvout ntsc|pal  switch the TV output standard and program\n"
      "  -fake            with -i or -k: accept a file without the option ROM signature\n"
      "                   or with a bad checksum; the BIOS then starts with two zero bytes\n"
      "  -force           with -s: apply a parameter file made for another kind of board\n"
      "  -mcs FILE        refused\n"
      "  -h, --help, -?, /?  this summary\n"
      "At most 4 commands and 8 words (a device option that the program puts in front\n"
      "counts as 2), each command once; file names of at most 63 characters.\n";
  // The paragraph on case and slashes follows lowerCaseNames.
  text += rules.lowerCaseNames
              ? "The whole line is read in lower case, file names included; every word that\n"
                "starts with '/' or '-' is an option.\n"
              : "Options are read without regard to case; file names keep their case. A word\n"
                "that starts with '-' is an option; one that starts with '/' is an option\n"
                "only when it is one of the spellings above, else a path.\n";
  text +=
      "The commands run in the order given; a board is programmed once, after all of\n"
      "them have succeeded. Board names come from init.dat in the current folder.\n"
      "Exit codes: 1 when the commands succeeded (also -q, and when no board or another\n"
      "flash tool was found); 0 when the line was invalid, a command or the programming\n"
      "failed, or the hardware library couldn't be loaded.\n";
  return text;
}

}  // namespace tvk::quellar
