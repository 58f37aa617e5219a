/*
 * Fuzz body for the simulator's machine file. It parses the input as a machine file placed in a
 * temporary folder that holds one blank 128 KB image. It then checks the parsed description and
 * builds a Machine from it. The folder is made on the first call and removed when the process
 * exits.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "input_fuzz_bodies.h"
#include "machine.h"
#include "machine_file.h"

namespace tvk::inputfuzz {
namespace {

namespace fs = std::filesystem;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

constexpr std::size_t kFlashSize = 131072;

// A folder with one valid image, made once per process and removed at exit.
struct Folder {
  // A random number in the name gives two processes running at once different folders.
  fs::path path = fs::temp_directory_path() / ("tvk-fuzz-machine-" + std::to_string(std::random_device()()));
  Folder() {
    fs::create_directories(path);
    const std::vector<char> blank(kFlashSize, '\xFF');
    // The image is 128 KB of 0xFF, the size the board checks below expect of a whole part.
    std::ofstream(path / "board.bin", std::ios::binary).write(blank.data(), static_cast<std::streamsize>(blank.size()));
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

void fuzzMachineFile(std::span<const std::uint8_t> data) {
  // A function-local static, so the folder is made on the first input and its destructor runs at
  // process exit.
  static const Folder folder;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  sim::MachineDescription description;
  std::string fault;
  const bool parsed = sim::parseMachineFile(text, folder.path / "machine.json", description, fault);
  // Parsing must fail exactly when a fault text was set.
  require(parsed == fault.empty(), "a fault exactly when the file is refused");
  if (!parsed) return;
  require(description.boards.size() <= sim::kMaxBoards, "at most 64 boards");
  for (const sim::BoardDescription& board : description.boards) {
    require(board.function < description.functions.size(), "a board is one of the functions");
    // Content is either absent or exactly one flash part, never a partial image.
    require(board.content.empty() || board.content.size() == kFlashSize, "an image holds the whole part");
  }
  // The machine is built from what the parser accepted; it writes nothing
  // back to the image file.
  for (sim::BoardDescription& board : description.boards) {
    board.image.clear();
    board.file.reset();
  }
  // Constructing the machine is what is exercised; it is destroyed when the call returns.
  const auto machine = std::make_unique<sim::Machine>(std::move(description));
}

}  // namespace tvk::inputfuzz
