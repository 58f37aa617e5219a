// tvkimage: builds and examines BIOS images of the maker's boards offline.
#include <iostream>
#include <string>
#include <vector>

#include "tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return tvk::imagetool::runTool(args, std::cout, std::cerr);
}
