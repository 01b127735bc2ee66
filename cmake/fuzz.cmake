# kivo_fuzzer(<name> MAX_LEN <bytes> SOURCES <file>... [HEADERS <file>...] [FLAGS <flag>...])
#
# A libFuzzer target for one parser of outside input: tests/fuzz/<name>/<name>_fuzz.cpp and the
# given sources (paths under src/), built with clang++-16 under the address and undefined
# behaviour sanitizers by a custom command, since the main build uses g++. The CTest test
# <name>_fuzz (label fuzz) runs it for 60 s on the committed seeds with <name>.dict; new inputs go
# to a corpus in the build folder, the seeds are only read. Without clang++-16 nothing is built.
# Every fuzzer gets the generated Unicode tables (src/CMakeLists.txt), which kit/utf8.cpp needs.
find_program(KIVO_CLANGXX_16 clang++-16)

function(kivo_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "MAX_LEN" "SOURCES;HEADERS;FLAGS")
  if(NOT KIVO_CLANGXX_16)
    message(WARNING "clang++-16 not found: the ${name} fuzz test is not built (scripts/setup installs it)")
    return()
  endif()
  list(TRANSFORM fuzz_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/)
  list(TRANSFORM fuzz_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/src/)
  set(binary ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer)
  set(main ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp)
  list(APPEND fuzz_SOURCES ${PROJECT_BINARY_DIR}/src/unicode_tables.cpp)
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${KIVO_CLANGXX_16} -std=c++2b -O1 -g -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            ${fuzz_FLAGS} -I${PROJECT_SOURCE_DIR}/src
            ${main} ${fuzz_SOURCES}
            -o ${binary}
    DEPENDS ${main} ${fuzz_SOURCES} ${fuzz_HEADERS}
    COMMENT "Building the ${name} fuzzer with clang++-16"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name}_fuzz ALL DEPENDS ${binary})
  add_dependencies(${name}_fuzz kivo_core)

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}_fuzz
    COMMAND ${binary} -max_total_time=60 -max_len=${fuzz_MAX_LEN} -timeout=10 -rss_limit_mb=2048
            -dict=${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict -print_final_stats=1
            ${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
  set_tests_properties(${name}_fuzz PROPERTIES LABELS fuzz TIMEOUT 240)
endfunction()
