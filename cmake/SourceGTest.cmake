# GoogleTest for the WebAssembly tests, compiled with em++ from the sources
# Debian's googletest package ships (no host headers reach the wasm build).
set(QM_GTEST_SRC /usr/src/googletest/googletest)
if(NOT EXISTS ${QM_GTEST_SRC}/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest sources are missing: run scripts/deps first")
endif()
add_library(qm_wasm_gtest STATIC ${QM_GTEST_SRC}/src/gtest-all.cc)
target_include_directories(qm_wasm_gtest SYSTEM PUBLIC ${QM_GTEST_SRC}/include PRIVATE ${QM_GTEST_SRC})
add_library(qm_wasm_gtest_main STATIC ${QM_GTEST_SRC}/src/gtest_main.cc)
target_link_libraries(qm_wasm_gtest_main PUBLIC qm_wasm_gtest)
add_library(GTest::gtest ALIAS qm_wasm_gtest)
add_library(GTest::gtest_main ALIAS qm_wasm_gtest_main)
