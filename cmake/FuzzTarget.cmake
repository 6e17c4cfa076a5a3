# suite_add_fuzz_target(<name> HARNESS <sources> [LIBS <libs>] [INSTRUMENT <libs>]
#                       [CORPUS <folder>])
# A fuzz target whose harness defines fuzzRunOne (tests/fuzz/fuzzTarget.h):
# <name>_harness, a static library of the harness; <name>_corpus_replay_test,
# the replay of its seed corpus (default: corpus/ beside the CMakeLists) in
# every build, labelled for the AddressSanitizer pass too; and, with -DFUZZ=ON
# and clang, the libFuzzer target <name>_fuzzer in build/fuzz. With
# -DSANITIZE=ON as well, the INSTRUMENT libraries (the code under test) are
# compiled for coverage feedback.
include_guard(GLOBAL)

# suite_fuzz_replay_settings(<gtest suite>)
# The environment of a corpus replay: the sanitizer pass runs it under
# AddressSanitizer, whose allocator hands memory back to the system every
# second by default; on a loaded machine that made a replay slow enough to be
# taken for a hang.
function(suite_fuzz_replay_settings name)
  suite_test_include(${CMAKE_CURRENT_BINARY_DIR}/${name}_replay_settings.cmake
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT "
    "\"ASAN_OPTIONS=allocator_release_to_os_interval_ms=-1\")\nendif()\n")
endfunction()

function(suite_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "HARNESS;LIBS;INSTRUMENT" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  add_library(${name}_harness STATIC ${F_HARNESS})
  target_link_libraries(${name}_harness PUBLIC fuzzsupport ${F_LIBS} Threads::Threads)

  # The replay's test suite is named after the target (the tests of every
  # replay differ in name); the replay itself is compiled once
  # (tests/fuzz/CMakeLists.txt).
  set(names ${CMAKE_CURRENT_BINARY_DIR}/${name}_replay_names.cpp)
  file(CONFIGURE OUTPUT ${names} CONTENT "#include \"fuzzReplayNames.h\"

const char kFuzzReplaySuite[] = \"${name}_corpus_replay\";
const char kFuzzCorpus[] = \"${F_CORPUS}\";
")
  set_source_files_properties(${names} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
    SKIP_UNITY_BUILD_INCLUSION ON)
  suite_add_gtest(${name}_corpus_replay_test SOURCES ${names} $<TARGET_OBJECTS:fuzz_corpus_replay>
    LIBS ${name}_harness LABELS unit asan TIMEOUT 120)
  suite_fuzz_replay_settings(${name}_corpus_replay_test)

  if(FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    if(SUITE_SANITIZER STREQUAL "asan")
      foreach(lib ${name}_harness ${F_INSTRUMENT})
        get_property(done TARGET ${lib} PROPERTY SUITE_FUZZ_INSTRUMENTED)
        if(NOT done)
          target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
          set_property(TARGET ${lib} PROPERTY SUITE_FUZZ_INSTRUMENTED ON)
        endif()
      endforeach()
    else()
      message(WARNING "${name}_fuzzer: configure with -DSANITIZE=ON too, so that the code under test "
                      "is instrumented for coverage and address checks")
    endif()
  endif()
  suite_add_fuzzer(${name}_fuzzer SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzzer_main.cpp
    LIBS ${name}_harness)
endfunction()
