# systemd-analyze verify on the installed unit: its syntax, that ExecStart is executable, and
# (with man installed) that its Documentation= page is found among the installed man pages.
find_program(analyze systemd-analyze)
if(NOT analyze)
  message("SKIPPED: systemd-analyze not found")
  return()
endif()
find_program(man_program man)
set(options "")
if(man_program)
  set(ENV{MANPATH} "${PREFIX}/${MANDIR}")
else()
  set(options --man=no)
endif()
execute_process(COMMAND ${analyze} verify ${options} ${PREFIX}/lib/systemd/system/quorvelsmuxd.service
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (status ${status}):\n${out}")
endif()
