# Every installed man page formats without a warning from groff, and man finds the daemon's page
# by name in the installed tree.
find_program(man_program man)
if(NOT man_program)
  message("SKIPPED: man not found (Debian packages man-db and groff-base)")
  return()
endif()
file(GLOB pages ${PREFIX}/${MANDIR}/man*/*)
list(LENGTH pages count)
if(count LESS 7)
  message(FATAL_ERROR "only ${count} man pages installed: ${pages}")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND ${man_program} --warnings -E UTF-8 -l -Tutf8 -Z ${page}
    OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${page} (status ${status}):\n${warnings}")
  endif()
endforeach()
execute_process(COMMAND ${man_program} -M ${PREFIX}/${MANDIR} -w quorvelsmuxd
  OUTPUT_VARIABLE found RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT found MATCHES "man8/quorvelsmuxd.8")
  message(FATAL_ERROR "man -w quorvelsmuxd found: ${found}")
endif()
