#include "command_line.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tvk::quellar {

namespace {

enum class Argument { None, File, Files, Hex, TvWord };

struct OptionSpec {
  std::string_view slash;
  std::string_view dash;
  CommandKind kind;
  Argument argument;
};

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

const OptionSpec* findOption(std::string_view token) {
  for (const OptionSpec& o : kOptions)
    if (token == o.slash || token == o.dash) return &o;
  return nullptr;
}

bool looksLikeOption(const char* token) { return token[0] == '/' || token[0] == '-'; }

// TV standard words and their values.
bool tvStandard(std::string_view word, std::int32_t* value) {
  if (word == "ntsc") *value = 0;
  else if (word == "pal") *value = 1;
  else return false;
  return true;
}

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
bool copyName(char (&field)[kNameSize], const char* token) {
  const std::size_t length = std::strlen(token);
  if (length >= kNameSize) return false;
  std::memcpy(field, token, length + 1);
  return true;
}

}  // namespace

std::string applyDefaultDevice(const std::string& line, hw::PciLocation defaultLocation, bool hasDefault) {
  std::string lower = line;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("/dev") != std::string::npos || lower.find("-dev") != std::string::npos) return line;
  if (!hasDefault) return line;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "/dev %x ", static_cast<unsigned>(defaultLocation));
  // A result over the line limit is refused by the parser, never cut.
  return prefix + line;
}

void lowerCase(char* line) {
  for (char* p = line; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

bool splitTokens(char* line, char* tokens[], int* count, int maxTokens) {
  int n = 1;
  tokens[0] = line;
  char* p = line;
  while (*p != '\0') {
    if (*p != ' ') {
      ++p;
      continue;
    }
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

bool parseOptions(int tokenCount, char* tokens[], CommandTable* table) {
  int i = 0, z = 0;
  bool accepted = false;
  while (i < tokenCount) {
    // Every slot is taken: a further option is one command too many.
    if (z == kMaxCommands) return false;
    table->nameCounts[z] = 1;
    const OptionSpec* option = findOption(tokens[i]);
    if (option == nullptr) return false;
    table->kinds[z] = option->kind;
    ++i;
    if (option->argument == Argument::None) {
      ++table->count;
      ++z;
      accepted = true;
    } else {
      if (i >= tokenCount) return accepted;  // the option lacks its argument: dropped
      const char* argument = tokens[i];
      if (looksLikeOption(argument) || !acceptable(*option, argument)) {
        // Dropped; its slot is reused and token i is read as an option.
        if (!accepted) return false;
        continue;
      }
      switch (option->argument) {
        case Argument::Hex: {
          std::uint32_t location = 0;
          parseHex(argument, &location);
          table->values[z] = static_cast<std::int32_t>(location);
          if (!copyName(table->names[z][0], argument)) return false;
          break;
        }
        case Argument::TvWord: tvStandard(argument, &table->values[z]); break;
        default:
          if (!copyName(table->names[z][0], argument)) return false;
      }
      ++i;
      if (option->argument == Argument::Files && i < tokenCount && !looksLikeOption(tokens[i])) {
        if (!copyName(table->names[z][1], tokens[i])) return false;
        table->nameCounts[z] = 2;
        ++i;
      }
      ++table->count;
      ++z;
      accepted = true;
    }
    if (!accepted) break;
  }
  return accepted;
}

bool parseCommandLine(CommandTable* table, const char* line) {
  std::memset(table, 0xFF, sizeof *table);
  table->count = 0;
  char buffer[kMaxLineLength + 1];
  const std::size_t length = std::strlen(line);
  if (length > kMaxLineLength) return false;
  std::memcpy(buffer, line, length + 1);
  lowerCase(buffer);
  char* tokens[kMaxTokens];
  int count = 0;
  if (!splitTokens(buffer, tokens, &count, kMaxTokens)) return false;
  if (!parseOptions(count, tokens, table)) return false;
  for (int a = 0; a < table->count; ++a)
    for (int b = a + 1; b < table->count; ++b)
      if (table->kinds[a] == table->kinds[b]) return false;
  return true;
}

}  // namespace tvk::quellar
