// Process entry: the command line is not used.
#include "lirenza.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return tvk::fixtool::fixToolMain(tvk::lirenza::tool()); }
#else
int main() { return tvk::fixtool::fixToolMain(tvk::lirenza::tool()); }
#endif
