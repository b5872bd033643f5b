# Installs the build tree BUILD_DIR into the fresh prefix PREFIX, lists what was installed, and
# fails for every expected file that is missing. Programs come as comma-separated names.
execute_process(COMMAND ${CMAKE_COMMAND} -E rm -rf ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
message("${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed with status ${status}")
endif()

set(expected
  ${MANDIR}/man1/getone.1
  ${MANDIR}/man5/mailcfg.5
  ${MANDIR}/man5/registry.mib.5
  ${MANDIR}/man8/quorvelsmuxd.8
  ${MANDIR}/man8/cfgcheck.8
  ${MANDIR}/man8/quorvelsmuxctl.8
  ${MANDIR}/man8/quorvelsmux-agent.8
  lib/systemd/system/quorvelsmuxd.service
  lib/tmpfiles.d/quorvelsmuxd.conf
  ${DOCDIR}/examples/README.md
  ${DOCDIR}/examples/quorvelsmuxd.defs
  ${DOCDIR}/examples/registry.mib
  ${DOCDIR}/examples/mailcfg
  ${DOCDIR}/examples/snmpd.conf
  ${DOCDIR}/examples/snmpd.peers
  ${DOCDIR}/examples/snmpd.comm
  ${DOCDIR}/examples/snmptrapd.conf
  ${DATADIR}/snmp/mibs/QUORVELSMUX-STORAGE-MIB.txt
  ${DATADIR}/quorvelsmuxd/mibs/SNMPv2-SMI.txt
  ${DATADIR}/quorvelsmuxd/mibs/SNMPv2-TC.txt
  ${DATADIR}/quorvelsmuxd/mibs/SNMPv2-CONF.txt
  ${DOCDIR}/README.md
  ${DOCDIR}/configuration.md
  ${DOCDIR}/agent-protocol.md
  ${DOCDIR}/registry-format.md
  ${DOCDIR}/operating.md
  ${DOCDIR}/quorvelsmux-agent.md
  ${INCLUDEDIR}/quorvelsmux/agent.h
  ${LIBDIR}/libquorvelsmux-agent.so.1
  ${LIBDIR}/libquorvelsmux-agent.so
  ${LIBDIR}/libquorvelsmux-agent.a
  ${LIBDIR}/pkgconfig/quorvelsmux-agent.pc)
string(REPLACE "," ";" sbin "${SBIN_PROGRAMS}")
string(REPLACE "," ";" bin "${BIN_PROGRAMS}")
set(programs "")
foreach(p IN LISTS sbin)
  list(APPEND programs ${SBINDIR}/${p})
endforeach()
foreach(p IN LISTS bin)
  list(APPEND programs ${BINDIR}/${p})
endforeach()

set(missing "")
foreach(file IN LISTS expected programs)
  if(NOT EXISTS ${PREFIX}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
foreach(file IN LISTS programs)
  execute_process(COMMAND test -x ${PREFIX}/${file} RESULT_VARIABLE not_executable)
  if(not_executable)
    list(APPEND missing "${file} (as an executable)")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "not installed:\n  ${missing}")
endif()

# The unit runs the installed daemon in the start directory of the configuration layout, and
# points to the installed guide.
file(READ ${PREFIX}/lib/systemd/system/quorvelsmuxd.service unit)
foreach(line "ExecStart=${PREFIX}/${SBINDIR}/quorvelsmuxd" "WorkingDirectory=/etc/quorvelsmuxd/etc/smux"
             "Documentation=man:quorvelsmuxd(8) file:${PREFIX}/${DOCDIR}/operating.md")
  string(FIND "${unit}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the unit lacks the line ${line}:\n${unit}")
  endif()
endforeach()
if(unit MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "the unit has a placeholder left:\n${unit}")
endif()

# Net-SNMP finds the installed module with the installed base modules, and nothing else. Its
# state goes to a scratch directory, not the host's: Net-SNMP announces on standard error every
# state directory it has to create, so the one it wants is made beforehand.
set(ENV{MIBS} "")
set(ENV{SNMPCONFPATH} "/nonexistent")
set(ENV{SNMP_PERSISTENT_DIR} "${PREFIX}-snmp-state")
file(MAKE_DIRECTORY "${PREFIX}-snmp-state/cert_indexes")
execute_process(
  COMMAND snmptranslate -M ${PREFIX}/${DATADIR}/quorvelsmuxd/mibs:${PREFIX}/${DATADIR}/snmp/mibs
          -m QUORVELSMUX-STORAGE-MIB -On QUORVELSMUX-STORAGE-MIB::zlmDriveArray
  OUTPUT_VARIABLE oid ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR NOT oid STREQUAL ".1.3.6.1.4.1.619.11.3\n")
  message(FATAL_ERROR "snmptranslate on the installed MIB (status ${status}): ${oid}${errors}")
endif()
# The default configuration is the package's alone: an install onto a host leaves /etc as it is.
foreach(dir etc/quorvelsmuxd etc/netmgt etc/default etc/snmp)
  if(EXISTS ${PREFIX}/${dir})
    message(FATAL_ERROR "the default install put ${dir} below ${PREFIX}")
  endif()
endforeach()
list(LENGTH programs count)
message(STATUS "installed ${count} programs and every expected file below ${PREFIX}")
