// A wizard transcript (JSON Lines, one event per line) read back for tests.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tvk::test {

struct Transcript {
  std::vector<nlohmann::json> events;

  // Reads the file's events; a missing file gives none.
  void read(const std::string& path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) events.push_back(nlohmann::json::parse(line));
  }
  std::vector<nlohmann::json> of(const std::string& kind) const {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& e : events)
      if (e["event"] == kind) out.push_back(e);
    return out;
  }
  std::vector<int> pages() const {
    std::vector<int> out;
    for (const nlohmann::json& e : of("page")) out.push_back(e["index"].get<int>());
    return out;
  }
};

}  // namespace tvk::test
