# Warnings are errors on every target of ours.
function(tvk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wno-missing-field-initializers)
  # GCC 12 reports -Wrestrict for ordinary std::string concatenation at -O3
  # (a known false positive of its libstdc++ inlining); nothing of ours is
  # checked by it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
