# Cross build for Windows with MinGW-w64 (posix threads variant).
# TVK_MINGW_TRIPLET: x86_64-w64-mingw32 (default) or i686-w64-mingw32.
if(NOT TVK_MINGW_TRIPLET)
  set(TVK_MINGW_TRIPLET x86_64-w64-mingw32)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TVK_MINGW_TRIPLET})
set(CMAKE_C_COMPILER ${TVK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TVK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TVK_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TVK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs and libraries carry their run-time libraries, so they start on a
# Windows that has none of MinGW's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
