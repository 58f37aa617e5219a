/*
 * Turns script text into a list of steps and writes the transcript of events. parseScript reads
 * line by line, drops comments and blank lines, looks up the first word in kGrammar, checks the
 * rest by that entry's argument kind and fills a Step with the line number and the text as
 * written; the first bad line stops parsing with a message. Transcript appends each event as one
 * JSON line under a mutex, so threads can share one file.
 */
#include "script.h"

#include <cctype>
#include <charconv>
#include <sstream>

namespace tvk::ui::headless {

namespace {

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// A '#' starts a comment only at the line's start or after whitespace, so "shot out#1.png" keeps
// its whole path.
std::string withoutComment(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
      return line.substr(0, i);
  return line;
}

// The whole word must be consumed: "12x", "" and values out of int's range all fail.
bool parseInt(const std::string& word, int* out) {
  const char* end = word.data() + word.size();
  auto [ptr, ec] = std::from_chars(word.data(), end, *out);
  return ec == std::errc() && ptr == end;
}

struct Grammar {
  const char* word;
  Step::Kind kind;
  enum Args { None, Number, TwoNumbers, Answer, Path } args;
};

constexpr Grammar kGrammar[] = {
    {"click", Step::Kind::Click, Grammar::Number},
    {"move", Step::Kind::Move, Grammar::Number},
    {"click-at", Step::Kind::ClickAt, Grammar::TwoNumbers},
    {"move-at", Step::Kind::MoveAt, Grammar::TwoNumbers},
    {"answer", Step::Kind::Answer, Grammar::Answer},
    {"open", Step::Kind::Open, Grammar::Path},
    {"save", Step::Kind::Save, Grammar::Path},
    {"cancel", Step::Kind::Cancel, Grammar::None},
    {"close", Step::Kind::Close, Grammar::None},
    {"wait-page", Step::Kind::WaitPage, Grammar::Number},
    {"shot", Step::Kind::Shot, Grammar::Path},
};

}  // namespace

bool parseScript(std::string_view text, std::vector<Step>* steps, std::string* error) {
  std::istringstream in{std::string(text)};
  std::string raw;
  int lineNo = 0;
  // On failure the steps parsed before the bad line remain.
  steps->clear();
  while (std::getline(in, raw)) {
    ++lineNo;
    const std::string line = trim(withoutComment(raw));
    if (line.empty()) continue;
    const std::size_t space = line.find_first_of(" \t");
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : trim(line.substr(space));
    const Grammar* g = nullptr;
    for (const Grammar& candidate : kGrammar)
      if (word == candidate.word) g = &candidate;
    const auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(lineNo) + ": " + why + ": \"" + line + "\"";
      return false;
    };
    if (g == nullptr) return fail("unknown step");
    Step step;
    step.kind = g->kind;
    step.line = lineNo;
    step.source = line;
    std::istringstream args(rest);
    std::string first, second, extra;
    // Reading a third word lets each argument kind spot a surplus argument through a non-empty
    // `second` or `extra`.
    args >> first >> second >> extra;
    switch (g->args) {
      case Grammar::None:
        if (!rest.empty()) return fail("this step takes no argument");
        break;
      case Grammar::Number:
        // Negative values are refused, so "click -1" fails.
        if (!second.empty() || !parseInt(first, &step.a) || step.a < 0)
          return fail("expected one number");
        break;
      case Grammar::TwoNumbers:
        if (!extra.empty() || !parseInt(first, &step.a) || !parseInt(second, &step.b) ||
            step.a < 0 || step.b < 0)
          return fail("expected two numbers (x y)");
        break;
      case Grammar::Answer:
        if (!second.empty() || (first != "yes" && first != "no" && first != "ok"))
          return fail("expected yes, no or ok");
        step.text = first;
        break;
      case Grammar::Path:
        if (rest.empty()) return fail("expected a path");
        // The path is the whole trimmed rest, so inner spaces survive: "shot my shot.png" gives
        // "my shot.png".
        step.text = rest;
        break;
    }
    steps->push_back(std::move(step));
  }
  return true;
}

Transcript::~Transcript() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Transcript::open(const std::string& path) {
  std::lock_guard lock(mu_);
  // Reopening closes the earlier file; if fopen fails, file_ stays null and later writes are
  // dropped.
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void Transcript::write(const nlohmann::json& event) {
  std::lock_guard lock(mu_);
  if (file_ == nullptr) return;
  // Compact output keeps each event on one line; invalid UTF-8 is replaced rather than thrown on.
  const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushing each event keeps the file complete up to the last write.
  std::fflush(file_);
}

}  // namespace tvk::ui::headless
