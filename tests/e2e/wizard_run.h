// What a scripted wizard run leaves behind: its transcript, read back as
// events, and its PNG screenshots as pixels.
#pragma once

#include <png.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform.h"
#include "process.h"
#include "transcript.h"

namespace tvk::e2e {

using nlohmann::json;

struct WizardRun : test::Transcript {
  test::RunResult result;
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> out;
    for (const json& e : of("box")) out.push_back(e["text"].get<std::string>());
    return out;
  }
  int exitInTranscript() const { return events.empty() ? -1 : events.back().value("exit", -1); }
};

// A PNG screenshot as rows of red, green and blue.
struct Picture {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  bool yellowIn(int left, int top, int right, int bottom) const {
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3];
        if (p[0] > 200 && p[1] > 200 && p[2] < 80) return true;
      }
    return false;
  }
};

inline Picture readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return picture;
  image.format = PNG_FORMAT_RGB;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) picture = {};
  return picture;
}

// Page client pixels of a placeholder in dialog units, as the shot shows
// them (3-pixel frame, 23-pixel caption).
struct Pixels {
  int left, top, right, bottom;
};
inline Pixels inShot(int x, int y, int cx, int cy) {
  const auto px = [](int units, int base, int div) { return (units * base + div / 2) / div; };
  return {3 + px(x, 6, 4), 26 + px(y, 13, 8), 3 + px(x + cx, 6, 4), 26 + px(y + cy, 13, 8)};
}

// Runs `program` of the build in `folder` (ending with a separator) on the
// machine "machine.json" there, with the script "script.txt" unless
// `scripted` is false; reads the transcript "log.jsonl".
inline WizardRun runWizardProgram(const std::string& program, const std::string& folder, bool scripted = true) {
  test::RunOptions options;
  options.workingDirectory = folder;
  options.environment = {{platform::kSimMachineVariable, folder + "machine.json"},
                         {"TVK_OBJECT_DIR", folder + "objects"},
                         {"TVK_WINDOWS_DIR", folder + "windows"},
                         {"TVK_UI_LOG", folder + "log.jsonl"}};
  if (scripted) options.environment["TVK_UI_SCRIPT"] = folder + "script.txt";
  else options.unset.push_back("TVK_UI_SCRIPT");
  WizardRun run;
  run.result = test::runProgram(test::binaryDirectory() + "/" + program, {}, options);
  std::ifstream in(folder + "log.jsonl");
  for (std::string line; std::getline(in, line);) run.events.push_back(json::parse(line));
  return run;
}

}  // namespace tvk::e2e
