// The scripted user of the headless interface (TVK_UI_SCRIPT) and the
// transcript of what that user saw (TVK_UI_LOG).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tvk::ui::headless {

struct Step {
  enum class Kind { Click, Move, ClickAt, MoveAt, Answer, Open, Save, Cancel, Close, WaitPage, Shot };
  Kind kind = Kind::Close;
  int a = 0;          // control ID, x, or page index
  int b = 0;          // y
  std::string text;   // answer word or path
  int line = 0;       // line of the script
  std::string source; // the step as written
};

// Parses a script: one step per line; '#' at the start of a line or after a
// blank starts a comment. Returns false with a message naming the line.
bool parseScript(std::string_view text, std::vector<Step>* steps, std::string* error);

// JSON Lines, one object per event, written and flushed at once.
class Transcript {
 public:
  ~Transcript();
  bool open(const std::string& path);
  bool isOpen() const { return file_ != nullptr; }
  void write(const nlohmann::json& event);

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
};

}  // namespace tvk::ui::headless
