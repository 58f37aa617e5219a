// The machine file: a JSON description of the PCI functions of a simulated
// computer, its graphics boards with their flash parts and image files, and
// optional faults. The format is documented in docs/machine-file.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "flash.h"
#include "image_file.h"
#include "pci.h"

namespace tvk::sim {

struct BoardDescription {
  std::size_t function = 0;  // index into MachineDescription::functions
  bool bar0Is64Bit = false;
  FlashKind flash = FlashKind::None;
  std::uint8_t status = 0;
  std::uint32_t wpCtl = 0;
  FlashTimes times;
  FlashFaults flashFaults;
  BoardFaults boardFaults;
  std::filesystem::path image;  // resolved path; empty when the board has none
  std::shared_ptr<ImageFile> file;  // the image, open for reading and writing; null: none
  std::vector<std::uint8_t> content;
};

struct MachineDescription {
  std::vector<PciFunction> functions;
  std::vector<BoardDescription> boards;
  std::uint64_t registerReadNs = 500;
  std::uint64_t registerWriteNs = 100;
  // Real time the machine takes per unit of virtual time; 0: as fast as it
  // runs.
  double realTime = 0;
};

// Most boards one machine file may hold.
inline constexpr std::size_t kMaxBoards = 64;

// Parses `text`, read from `file` (whose folder image paths are relative to),
// and loads the boards' images, each of which must be writable: they stay
// open for the machine to write every change of the parts to. On failure returns false with `fault`
// describing what is wrong (without the machine file's name).
bool parseMachineFile(std::string_view text, const std::filesystem::path& file, MachineDescription& description,
                      std::string& fault);

}  // namespace tvk::sim
