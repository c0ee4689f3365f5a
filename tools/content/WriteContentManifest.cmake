# Writes DIR/content.manifest: one line per content file, "<name> <size> <sha256>",
# sorted by name, so two builds of the same content give the same manifest.
#
#   cmake -DDIR=<content dir> -DLISTINGS=<prog>[|<prog>...] -P WriteContentManifest.cmake
#
# Each program in LISTINGS is run with "--list"; the first word of each line it
# prints names one file in DIR. A listed file that is missing fails the step.
# A program may carry its own arguments after it, separated by commas
# ("<prog>,--only,a.tga"); they come before "--list".
if(NOT DIR OR NOT LISTINGS)
  message(FATAL_ERROR "WriteContentManifest: DIR and LISTINGS are required")
endif()

string(REPLACE "|" ";" programs "${LISTINGS}")
set(names "")
foreach(entry IN LISTS programs)
  string(REPLACE "," ";" command "${entry}")
  list(GET command 0 program)
  execute_process(COMMAND ${command} --list
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "WriteContentManifest: \"${program} --list\" failed (${status})")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ \t]+)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)

set(manifest "")
foreach(name IN LISTS names)
  set(path "${DIR}/${name}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "WriteContentManifest: ${path} is missing")
  endif()
  file(SIZE "${path}" size)
  file(SHA256 "${path}" hash)
  string(APPEND manifest "${name} ${size} ${hash}\n")
endforeach()
file(WRITE "${DIR}/content.manifest" "${manifest}")
