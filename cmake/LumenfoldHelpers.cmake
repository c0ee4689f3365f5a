# lf_add_test(<name> [DEVICE] SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable and registers every test case with ctest.
# Tests run with their working directory set to the test's source folder, so
# fixtures can be named by relative path, and headless (SDL's offscreen driver).
#
# DEVICE: the program draws on the real device (Mesa's GL), itself or through
# the programs it starts. Mesa then hands out freed GL object names again
# (force_gl_names_reuse), as drivers commonly do, so a cache that keeps a
# deleted object's name meets a new object under it. ctest also runs the whole
# program as one process ("<name>.whole_process", label "whole_process"): each
# case alone cannot show state one case leaves to the next.
set(LF_DEVICE_TEST_ENVIRONMENT "force_gl_names_reuse=true")
function(lf_add_test name)
  cmake_parse_arguments(ARG "DEVICE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(environment "SDL_VIDEODRIVER=offscreen;LF_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  if(ARG_DEVICE)
    list(APPEND environment ${LF_DEVICE_TEST_ENVIRONMENT})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "${environment}"
    DISCOVERY_TIMEOUT 60)
  if(ARG_DEVICE)
    add_test(NAME ${name}.whole_process COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${name}.whole_process PROPERTIES
      ENVIRONMENT "${environment}" LABELS whole_process TIMEOUT 1800)
  endif()
endfunction()

# lf_export_symbols(<executable> <dynamic-list file>...)
# Exports from an executable just the symbols named in the files (linker
# dynamic lists), for libraries that look them up or must bind to them;
# everything else of the executable stays out of the dynamic symbol table.
function(lf_export_symbols target)
  foreach(list ${ARGN})
    target_link_options(${target} PRIVATE "-Wl,--dynamic-list=${list}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
  endforeach()
endfunction()

# lf_embed_text_resources(<executable> RESOURCES <name> <type> <file> ...)
# Compiles the files into the executable's text-resource table (read with
# Util::getTextResource) and exports it, so the device library finds the
# executable's table. Call once per executable.
function(lf_embed_text_resources target)
  cmake_parse_arguments(ARG "" "" "RESOURCES" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_text_resources.cpp)
  set(files "")
  set(resources "")
  set(index 0)
  list(LENGTH ARG_RESOURCES length)
  while(index LESS length)
    math(EXPR i1 "${index} + 1")
    math(EXPR i2 "${index} + 2")
    list(GET ARG_RESOURCES ${index} name)
    list(GET ARG_RESOURCES ${i1} type)
    list(GET ARG_RESOURCES ${i2} file)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND files "${file}")
    list(APPEND resources "${name}" "${type}" "${file}")
    math(EXPR index "${index} + 3")
  endwhile()
  string(REPLACE ";" "|" resourcesArg "${resources}")
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DRESOURCES=${resourcesArg}"
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedTextResources.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedTextResources.cmake
    COMMENT "Embedding the text resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  lf_export_symbols(${target} ${PROJECT_SOURCE_DIR}/cmake/text_resources.dynlist)
endfunction()

# lf_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# Builds one Google Benchmark program beside the tests. Benchmarks are never
# registered with ctest: run them by hand from the build's bin folder.
find_package(benchmark QUIET)
function(lf_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: ${name} is not built")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endfunction()

# lf_add_fuzz_target(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# One fuzz target: the sources define
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
# (and may define LLVMFuzzerInitialize). With LF_FUZZ (the fuzz preset) the
# target is a libFuzzer program, run by scripts/fuzz.sh. Otherwise it is a
# plain program that feeds each file named on its command line (or found in a
# named folder) to the target once, and ctest runs it as "fuzz.<name>" over
# the seed corpus <dir> and tests/fuzz/findings/<name>/, so a mended finding
# stays mended; each tests/fuzz/compressed/<name>/<file>.gz is unpacked and
# replayed as "fuzz.<name>.<file>". A relative CORPUS is taken from the
# calling folder.
set(LF_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz)
get_filename_component(LF_FUZZ_ROOT ${LF_FUZZ_ROOT} ABSOLUTE)
set(LF_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz_targets.txt)
file(WRITE ${LF_FUZZ_LIST} "")
if(LF_FUZZ)
  add_custom_target(lf_fuzz_targets)
endif()

function(lf_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "lf_add_fuzz_target(${name}): CORPUS <dir> is required")
  endif()
  get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "lf_add_fuzz_target(${name}): no corpus folder ${corpus}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  file(APPEND ${LF_FUZZ_LIST} "${name}\t${corpus}\n")
  if(LF_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(lf_fuzz_targets ${name})
  else()
    target_sources(${name} PRIVATE ${LF_FUZZ_ROOT}/replay_main.cpp)
    add_test(NAME fuzz.${name}
      COMMAND ${name} ${corpus} --optional ${LF_FUZZ_ROOT}/findings/${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(fuzz.${name} PROPERTIES
      ENVIRONMENT "SDL_VIDEODRIVER=offscreen;LF_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
      LABELS fuzz)
    # Findings too large to keep as they are, gzipped: each is unpacked into
    # the build folder and replayed by a test of its own.
    file(GLOB packed ${LF_FUZZ_ROOT}/compressed/${name}/*.gz)
    foreach(gz ${packed})
      get_filename_component(finding ${gz} NAME_WE)
      set(unpacked ${CMAKE_CURRENT_BINARY_DIR}/fuzz_unpacked/${name}/${finding})
      add_test(NAME fuzz.${name}.${finding}
        COMMAND sh -c "mkdir -p \"$(dirname \"$2\")\" && gzip -dc \"$1\" >\"$2\" && exec \"$3\" \"$2\""
                sh ${gz} ${unpacked} $<TARGET_FILE:${name}>
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      set_tests_properties(fuzz.${name}.${finding} PROPERTIES
        ENVIRONMENT "SDL_VIDEODRIVER=offscreen;LF_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
        LABELS fuzz)
    endforeach()
  endif()
endfunction()
