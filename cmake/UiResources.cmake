# tvk_ui_resources(<target> <rc file> <namespace>)
# Generates from <rc file> the tables of its DIALOG(EX) templates and of the
# ICON, BITMAP and CURSOR files it names (their bytes embedded) into <target>:
# `const tvk::ui::Resources& <namespace>::resources()`. The target must link
# tvk_ui. Any program's .rc file of the same form can be given.
set(TVK_UI_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ui_resources.cmake)

function(tvk_ui_resources target rc ns)
  get_filename_component(base ${rc} NAME_WE)
  get_filename_component(folder ${rc} DIRECTORY)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${base}_ui_resources.cpp)
  # The files the script names are inputs of the generation too.
  file(STRINGS ${rc} file_lines REGEX "^[ \t]*[0-9]+[ \t]+(ICON|BITMAP|CURSOR)[ \t]+\"")
  set(inputs ${rc} ${TVK_UI_RESOURCES_SCRIPT})
  foreach(line IN LISTS file_lines)
    string(REGEX REPLACE "^[ \t]*[0-9]+[ \t]+[A-Z]+[ \t]+\"([^\"]+)\".*" "\\1" name "${line}")
    list(APPEND inputs ${folder}/${name})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${rc} -DOUTPUT=${output} -DNAMESPACE=${ns} -P ${TVK_UI_RESOURCES_SCRIPT}
    DEPENDS ${inputs}
    COMMENT "Generating the dialog and picture tables of ${base}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
