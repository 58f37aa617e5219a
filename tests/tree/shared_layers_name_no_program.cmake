# Fails when a file of the shared layers (lib/) names one of the programs or
# holds a program's caption: each program's texts come from its own resource
# script and reach the shared layers through what the program supplies.
file(GLOB_RECURSE files ${SOURCE_DIR}/lib/*.h ${SOURCE_DIR}/lib/*.cpp ${SOURCE_DIR}/lib/*CMakeLists.txt)
set(found "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "[Qq]uellar|[Oo]strelo|[Vv]andrel|[Ll]irenza|BIOS Update Utility")
  if(lines)
    string(APPEND found "${file}: ${lines}\n")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "The shared layers name a program:\n${found}")
endif()
