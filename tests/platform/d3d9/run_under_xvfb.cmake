# Runs the stand-in window program on an Xvfb display with the X11 video
# driver, ending after 5 frames and dumping the last one; fails unless the
# program succeeds and the PNG exists.
file(REMOVE ${OUTPUT})
set(ENV{SDL_VIDEODRIVER} x11)
set(ENV{LSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/../../sanitizer/lsan.supp:print_suppressions=0")
set(ENV{LF_EXIT_AFTER_FRAMES} 5)
set(ENV{LF_FRAME_DUMP} ${OUTPUT})
execute_process(COMMAND ${XVFB_RUN} -a -s "-screen 0 640x480x24" ${PROGRAM}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 100)
message(STATUS "${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "stand-in program failed under Xvfb: ${result}")
endif()
if(NOT output MATCHES "presented 5 frames")
  message(FATAL_ERROR "unexpected frame count: ${output}")
endif()
if(NOT EXISTS ${OUTPUT})
  message(FATAL_ERROR "no frame written to ${OUTPUT}")
endif()
