// Process entry: the command line is not used.
#include "vandrel.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return tvk::fixtool::fixToolMain(tvk::vandrel::tool()); }
#else
int main() { return tvk::fixtool::fixToolMain(tvk::vandrel::tool()); }
#endif
