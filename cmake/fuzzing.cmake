# Fuzz targets.
#
# add_fuzz_target(<name> SOURCES <files> DEPS <targets> SEEDS <dir>)
#
# <files> define the libFuzzer entry point and no main():
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
# It should stop the process (abort, a failed CHECK, a sanitizer report) on
# any fault it finds and return 0 otherwise. <dir> is a directory of seed
# inputs in the source tree, one input a file, relative to the calling
# CMakeLists.txt.
#
# Every build with tests (gcc included) makes <name>_replay, which runs the
# entry point once over each seed file, and registers it with ctest as
# <name>_seeds, so the seeds are checked in the normal and the
# AddressSanitizer build (not in the ThreadSanitizer build, which runs only
# the threaded tests). The replay driver also takes files or directories on
# its command line, to rerun a crash found by the fuzzer:
#   <name>_replay crash-1234
#
# With -DORRERY_FUZZ=ON (clang only) everything is compiled with coverage
# instrumentation for libFuzzer and <name> is the libFuzzer binary:
#   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
#     -DORRERY_FUZZ=ON -DSANITIZE=address,undefined
#   cmake --build build-fuzz --target <name>
#   build-fuzz/<dir>/<name> corpus/ <seed dir>
option(ORRERY_FUZZ "Build libFuzzer binaries of the fuzz targets (clang)" OFF)
if(ORRERY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORRERY_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(ORRERY_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/fuzz_replay_main.cc)

function(add_fuzz_target name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES OR NOT ARG_SEEDS)
    message(FATAL_ERROR "add_fuzz_target(${name}) needs SOURCES and SEEDS")
  endif()
  get_filename_component(seeds ${ARG_SEEDS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "add_fuzz_target(${name}): no seed directory ${seeds}")
  endif()

  if(ORRERY_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()

  if(ORRERY_BUILD_TESTS AND NOT SANITIZE MATCHES "thread")
    add_executable(${name}_replay ${ARG_SOURCES} ${ORRERY_FUZZ_REPLAY_MAIN})
    target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
    add_test(NAME ${name}_seeds COMMAND ${name}_replay ${seeds})
    set_tests_properties(${name}_seeds PROPERTIES TIMEOUT 300)
  endif()
endfunction()
