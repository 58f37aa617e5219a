// Process entry: the command line is not used.
#include "ostrelo.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return tvk::fixtool::fixToolMain(tvk::ostrelo::tool()); }
#else
int main() { return tvk::fixtool::fixToolMain(tvk::ostrelo::tool()); }
#endif
