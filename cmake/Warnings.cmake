# Warnings and sanitizers live in one interface target that every target links.
add_library(daybrim_warnings INTERFACE)
target_compile_options(daybrim_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(DAYBRIM_SANITIZE)
  set(_daybrim_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(daybrim_warnings INTERFACE ${_daybrim_san})
  target_link_options(daybrim_warnings INTERFACE ${_daybrim_san})
endif()
