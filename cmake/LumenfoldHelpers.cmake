# lf_add_test(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable and registers every test case with ctest.
# Tests run with their working directory set to the test's source folder, so
# fixtures can be named by relative path, and headless (SDL's offscreen driver).
function(lf_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=offscreen;LF_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
    DISCOVERY_TIMEOUT 60)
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
