# tvk_string_table(<target> <rc file> <namespace>)
# Generates a C++ table of the STRINGTABLE entries of <rc file> into <target>:
# `const char* <namespace>::loadString(unsigned id)` (nullptr when absent).
set(TVK_STRINGTABLE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/string_table.cmake)

function(tvk_string_table target rc ns)
  get_filename_component(base ${rc} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${base}_strings.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${rc} -DOUTPUT=${output} -DNAMESPACE=${ns} -P ${TVK_STRINGTABLE_SCRIPT}
    DEPENDS ${rc} ${TVK_STRINGTABLE_SCRIPT}
    COMMENT "Generating the string table of ${base}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
