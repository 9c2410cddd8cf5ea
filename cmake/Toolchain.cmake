# Compiler flags shared by every target of the build.

add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# Paths inside the checkout are written relative to it ("./client/...") in debug info and
# __FILE__, so objects do not depend on where the checkout lies and the compiler cache is shared
# between clones (see cmake/ccache-launch).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

if(EMSCRIPTEN)
  # Real C++ exceptions: the default lets a throw escape as a bare number.
  add_compile_options(-fwasm-exceptions -Wno-deprecated-experimental-coroutine)
  add_link_options(-fwasm-exceptions)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_link_options(-sASSERTIONS=2 -sSTACK_OVERFLOW_CHECK=2)
  endif()
else()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fcoroutines)
  endif()
  if(QM_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()
