# Runs one content program unless what it wrote is still there and current:
#
#   cmake -DSTAMP=<file> -DDIR=<content dir> -DRUN=<prog>[|<arg>...]
#         [-DINPUTS=<file>[|<file>...]] -P RunContentStep.cmake
#
# The program runs (RUN, its arguments separated by "|") when the stamp file is
# missing, holds another command line, is older than the program or one of
# INPUTS, or when a file the program lists (the same command with "--list")
# is missing from DIR, so a file removed by hand comes back. After a run that
# succeeds the stamp holds the command line. A failing program fails the step
# and leaves no stamp.
if(NOT STAMP OR NOT DIR OR NOT RUN)
  message(FATAL_ERROR "RunContentStep: STAMP, DIR and RUN are required")
endif()

string(REPLACE "|" ";" command "${RUN}")
list(GET command 0 program)
string(REPLACE "|" ";" inputs "${INPUTS}")

set(reason "")
if(NOT EXISTS "${STAMP}")
  set(reason "first run")
else()
  file(READ "${STAMP}" stamped)
  if(NOT stamped STREQUAL RUN)
    set(reason "other arguments")
  endif()
endif()
if(NOT reason)
  foreach(input IN LISTS program inputs)
    if("${input}" IS_NEWER_THAN "${STAMP}")
      set(reason "${input} changed")
      break()
    endif()
  endforeach()
endif()
if(NOT reason)
  execute_process(COMMAND ${command} --list OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(reason "its listing failed")
  else()
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ \t]+)")
        set(listed "${CMAKE_MATCH_1}")
        if(NOT EXISTS "${DIR}/${listed}")
          set(reason "${listed} is missing")
          break()
        endif()
      endif()
    endforeach()
  endif()
endif()

get_filename_component(name "${program}" NAME)
if(NOT reason)
  message(STATUS "${name}: content up to date")
  return()
endif()
message(STATUS "${name}: ${reason}, writing the content")
file(REMOVE "${STAMP}")
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "RunContentStep: ${name} failed (${status})")
endif()
file(WRITE "${STAMP}" "${RUN}")
