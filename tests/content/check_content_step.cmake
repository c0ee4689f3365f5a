# A content step runs its program only when a file it lists is missing, the
# program or an input is newer than the step's stamp, or its arguments
# changed; a failing program fails the step and leaves no stamp.
#   cmake -DSCRIPT=<RunContentStep.cmake> -DWORK=<dir> -P check_content_step.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/out")
# The program: "--list" prints its two files; otherwise it writes them into
# the folder given first and counts its run in runs.txt. "fail" fails.
file(WRITE "${WORK}/writer.sh" "#!/bin/sh
for a in \"$@\"; do
  if [ \"$a\" = --list ]; then printf 'a.txt 1\\nb.txt\\n'; exit 0; fi
  if [ \"$a\" = fail ]; then exit 3; fi
done
echo x > \"$1/a.txt\"; echo x > \"$1/b.txt\"; echo run >> '${WORK}/runs.txt'
")
file(CHMOD "${WORK}/writer.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${WORK}/input.txt" "input")

set(stamp "${WORK}/step.stamp")
function(step expected_runs what)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSTAMP=${stamp} -DDIR=${WORK}/out
                          "-DRUN=${WORK}/writer.sh|${WORK}/out${ARGN}" -DINPUTS=${WORK}/input.txt
                          -P "${SCRIPT}"
    RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: the step failed (${status})")
  endif()
  set(runs 0)
  if(EXISTS "${WORK}/runs.txt")
    file(STRINGS "${WORK}/runs.txt" lines)
    list(LENGTH lines runs)
  endif()
  if(NOT runs EQUAL expected_runs)
    message(FATAL_ERROR "${what}: ${runs} runs of the program, expected ${expected_runs}")
  endif()
endfunction()

step(1 "first build")
step(1 "nothing changed")
step(1 "nothing changed again")
file(REMOVE "${WORK}/out/b.txt")
step(2 "a file removed by hand")
if(NOT EXISTS "${WORK}/out/b.txt")
  message(FATAL_ERROR "the removed file did not come back")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.05)
file(TOUCH "${WORK}/input.txt")
step(3 "an input changed")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.05)
file(TOUCH "${WORK}/writer.sh")
step(4 "the program changed")
step(5 "other arguments" "|--extra")
step(5 "the same other arguments" "|--extra")

execute_process(COMMAND "${CMAKE_COMMAND}" -DSTAMP=${stamp} -DDIR=${WORK}/out
                        "-DRUN=${WORK}/writer.sh|${WORK}/out|fail" -P "${SCRIPT}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  message(FATAL_ERROR "a failing program passed the step")
endif()
if(EXISTS "${stamp}")
  message(FATAL_ERROR "a failed step left its stamp")
endif()
