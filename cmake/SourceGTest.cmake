# GoogleTest compiled from the sources Debian's googletest package ships, for the builds that
# cannot use the system's prebuilt copy: WebAssembly (em++; no host headers may reach it) and the
# Windows cross build (mingw-w64).
set(QM_GTEST_SRC /usr/src/googletest/googletest)
if(NOT EXISTS ${QM_GTEST_SRC}/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest sources are missing: run scripts/deps first")
endif()
add_library(qm_source_gtest STATIC ${QM_GTEST_SRC}/src/gtest-all.cc)
target_include_directories(qm_source_gtest SYSTEM PUBLIC ${QM_GTEST_SRC}/include PRIVATE ${QM_GTEST_SRC})
add_library(qm_source_gtest_main STATIC ${QM_GTEST_SRC}/src/gtest_main.cc)
target_link_libraries(qm_source_gtest_main PUBLIC qm_source_gtest)
add_library(GTest::gtest ALIAS qm_source_gtest)
add_library(GTest::gtest_main ALIAS qm_source_gtest_main)
