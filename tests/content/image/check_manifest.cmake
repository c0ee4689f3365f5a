# Two content runs give the same manifest, the manifest matches the files, and
# a missing file fails the manifest step.
#   cmake -DLF_IMAGES=<program> -DSCRIPT=<WriteContentManifest.cmake> -DWORK=<dir> -P check_manifest.cmake
file(REMOVE_RECURSE "${WORK}")
foreach(run first second)
  execute_process(COMMAND "${LF_IMAGES}" --out "${WORK}/${run}" RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lf_images failed: ${status}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DDIR=${WORK}/${run} -DLISTINGS=${LF_IMAGES} -P "${SCRIPT}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "manifest step failed: ${status}")
  endif()
  file(READ "${WORK}/${run}/content.manifest" manifest_${run})
endforeach()
if(NOT manifest_first STREQUAL manifest_second)
  message(FATAL_ERROR "the two manifests differ")
endif()

execute_process(COMMAND "${LF_IMAGES}" --list OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "\n" listed "${listing}")
string(REGEX MATCHALL "\n" lines "${manifest_first}")
list(LENGTH listed listedCount)
list(LENGTH lines lineCount)
if(NOT listedCount EQUAL lineCount OR lineCount LESS 1)
  message(FATAL_ERROR "${lineCount} manifest lines for ${listedCount} listed files")
endif()

file(SIZE "${WORK}/first/brick.tga" size)
file(SHA256 "${WORK}/first/brick.tga" hash)
string(FIND "${manifest_first}" "brick.tga ${size} ${hash}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no line \"brick.tga ${size} ${hash}\" in\n${manifest_first}")
endif()

file(REMOVE "${WORK}/first/ball.tga")
execute_process(COMMAND "${CMAKE_COMMAND}" -DDIR=${WORK}/first -DLISTINGS=${LF_IMAGES} -P "${SCRIPT}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  message(FATAL_ERROR "a missing file was not noticed")
endif()
file(REMOVE_RECURSE "${WORK}")
