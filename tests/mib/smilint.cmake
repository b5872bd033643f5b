# Runs smilint on the MIB module at every level (9 shows warnings too), without the host's
# smi.conf, with the SMIv2 base modules from mibs/ietf. smilint exits 0 whatever it finds, so
# any output at all fails; smidump then proves that the module was read, not silently skipped.
# Usage: cmake -DMODULE_FILE=... -DBASE_DIR=... -P smilint.cmake
foreach(tool smilint smidump)
  find_program(${tool}_PATH ${tool})
  if(NOT ${tool}_PATH)
    message(FATAL_ERROR "${tool} not found: install the Debian package smitools")
  endif()
endforeach()

set(ENV{SMIPATH} "${BASE_DIR}")
execute_process(
  COMMAND ${smilint_PATH} -c /dev/null -s -m -l 9 ${MODULE_FILE}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "smilint (status ${status}) reports:\n${out}")
endif()

execute_process(
  COMMAND ${smidump_PATH} -c /dev/null -f identifiers ${MODULE_FILE}
  OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR NOT dump MATCHES "zlmDriveArray +node +1\\.3\\.6\\.1\\.4\\.1\\.619\\.11\\.3\n")
  message(FATAL_ERROR "smidump did not read the module (status ${status}):\n${errors}${dump}")
endif()
message(STATUS "smilint: nothing to report")
