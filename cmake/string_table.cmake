# Script mode: turns the STRINGTABLE blocks of INPUT (an .rc file) into a C++
# lookup function in OUTPUT. Entries are lines of the form `<id>, "<text>"`;
# a doubled quotation mark inside the text is one quotation mark.
# Semicolons would split CMake lists: hide them while the lines are walked.
file(READ ${INPUT} content)
string(REPLACE ";" "@TVK_SEMICOLON@" content "${content}")
string(REPLACE "\r" "" content "${content}")
string(REPLACE "\n" ";" lines "${content}")
set(in_table FALSE)
set(entries "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*STRINGTABLE")
    set(in_table TRUE)
  elseif(in_table AND line MATCHES "^[ \t]*END")
    set(in_table FALSE)
  elseif(in_table AND line MATCHES "^[ \t]*([0-9]+)[ \t]*,[ \t]*\"(.*)\"[ \t]*$")
    set(id ${CMAKE_MATCH_1})
    set(text "${CMAKE_MATCH_2}")
    string(REPLACE "\"\"" "\\\"" text "${text}")
    string(REPLACE "@TVK_SEMICOLON@" ";" text "${text}")
    string(APPEND entries "      {${id}, \"${text}\"},\n")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\nnamespace ${NAMESPACE} {\n\nconst char* loadString(unsigned id) {\n  static constexpr struct {\n    unsigned id;\n    const char* text;\n  } kTable[] = {\n${entries}  };\n  for (const auto& entry : kTable)\n    if (entry.id == id) return entry.text;\n  return nullptr;\n}\n\n}  // namespace ${NAMESPACE}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
