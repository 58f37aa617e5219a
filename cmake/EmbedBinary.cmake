# tvk_embed_binary(<target> <symbol> <file> <size>)
# Compiles <file> into <target> as `extern const unsigned char <symbol>[]` and
# `extern const std::size_t <symbol>Size`. When <file> is absent (the real
# driver package is not in the tree), a placeholder of exactly <size> bytes is
# generated into the build tree and embedded instead.
set(TVK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(tvk_embed_binary target symbol file size)
  get_filename_component(name ${file} NAME)
  if(EXISTS ${file})
    set(input ${file})
  else()
    set(input ${CMAKE_CURRENT_BINARY_DIR}/placeholder/${name})
    set(pattern "TVKVXD PLACEHOLDER ${name}: drop the real file into resources/driver/ and rebuild.\n")
    string(LENGTH "${pattern}" plen)
    math(EXPR reps "${size} / ${plen} + 1")
    string(REPEAT "${pattern}" ${reps} content)
    string(SUBSTRING "${content}" 0 ${size} content)
    file(WRITE ${input}.tmp "${content}")
    file(COPY_FILE ${input}.tmp ${input} ONLY_IF_DIFFERENT)
    message(STATUS "Driver image ${name} absent: embedding a ${size}-byte placeholder")
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -DSIZE=${size} -P ${TVK_EMBED_SCRIPT}
    DEPENDS ${input} ${TVK_EMBED_SCRIPT}
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
