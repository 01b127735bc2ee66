# The Windows program, cross-built into <build>/windows as part of this build when Debian's
# mingw-w64 compiler is there, and its tests (label `windows`, run under Wine) made part of this
# build's test set, so that one ctest run covers both programs.
find_program(KIVO_MINGW_CXX x86_64-w64-mingw32-g++-posix)
# The sanitizer builds exist for the Linux unit tests alone.
if(KIVO_MINGW_CXX AND NOT KIVO_SANITIZE AND NOT KIVO_TSAN)
  set(windows_default ON)
else()
  set(windows_default OFF)
endif()
option(KIVO_WINDOWS "Cross-build the Windows program and run its tests under Wine" ${windows_default})
if(NOT KIVO_WINDOWS)
  return()
endif()

include(ExternalProject)
set(KIVO_WINDOWS_BUILD ${PROJECT_BINARY_DIR}/windows)
ExternalProject_Add(kivo_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${KIVO_WINDOWS_BUILD}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
  # Ninja decides what is out of date; the step itself always runs.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

# The Windows build's tests join this build's: ctest reads them from there once it is built.
set(windows_tests ${PROJECT_BINARY_DIR}/windows_tests.cmake)
file(WRITE ${windows_tests} "
if(EXISTS \"${KIVO_WINDOWS_BUILD}/tests/CTestTestfile.cmake\")
  include(\"${KIVO_WINDOWS_BUILD}/tests/CTestTestfile.cmake\")
  include(\"${KIVO_WINDOWS_BUILD}/packaging/windows/CTestTestfile.cmake\" OPTIONAL)
else()
  add_test(windows.not_built \"${CMAKE_COMMAND}\" -E false)
  set_tests_properties(windows.not_built PROPERTIES LABELS windows)
endif()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${windows_tests})

# The Windows benchmarks once at their smallest size (label `bench`, like the others): with
# KIVO_BENCH_QUICK there is no clean build, only the typing and hook benchmarks of this build's
# Windows programs under Wine, on displays of their own.
add_test(NAME bench.windows COMMAND ${PROJECT_SOURCE_DIR}/bench/run.sh --quick windows)
set_tests_properties(bench.windows PROPERTIES LABELS bench TIMEOUT 600 RUN_SERIAL TRUE
  ENVIRONMENT "KIVO_BUILD_DIR=${PROJECT_BINARY_DIR}")
