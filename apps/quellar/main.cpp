// Process entry: hands the text after the program name to the utility.
#include "entry.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  return tvk::quellar::quellarMain(commandLine != nullptr ? commandLine : "");
}
#else
#include <string>

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return tvk::quellar::quellarMain(line.c_str());
}
#endif
