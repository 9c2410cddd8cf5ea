# Third-party libraries, all from Debian's packages.
#
# The WebAssembly build must never see /usr/include (host headers shadow the
# Emscripten sysroot), so header-only libraries it needs are exposed through a
# private folder holding only their own directory.

set(QM_PRIVATE_INCLUDE ${CMAKE_BINARY_DIR}/private-include)
file(MAKE_DIRECTORY ${QM_PRIVATE_INCLUDE})
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann-json is missing: run scripts/deps first")
endif()
file(CREATE_LINK /usr/include/nlohmann ${QM_PRIVATE_INCLUDE}/nlohmann SYMBOLIC)

add_library(qm_json INTERFACE)
target_include_directories(qm_json SYSTEM INTERFACE ${QM_PRIVATE_INCLUDE})

if(NOT EMSCRIPTEN)
  find_package(Threads REQUIRED)
  find_package(Boost 1.74 REQUIRED)
  find_package(OpenSSL REQUIRED)
  if(QM_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  if(QM_BUILD_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()
