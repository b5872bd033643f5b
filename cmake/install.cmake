# Install rules: the daemon and its tools, man pages, the systemd unit, the example setup, the
# MIB module and the docs, and the default configuration of the Debian package. Included from the top-level CMakeLists.txt after the programs' folders,
# so that every target that exists by then is installed; a missing one is simply left out.
include(GNUInstallDirs)
set(QSMUX_SRC ${PROJECT_SOURCE_DIR})

foreach(program quorvelsmuxd cfgcheck quorvelsmuxctl quorvelsmux-agent)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  endif()
endforeach()
# getone is an ordinary user's command; the daemon finds it along PATH.
if(TARGET getone)
  install(TARGETS getone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${QSMUX_SRC}/man/getone.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QSMUX_SRC}/man/mailcfg.5 ${QSMUX_SRC}/man/registry.mib.5
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${QSMUX_SRC}/man/quorvelsmuxd.8 ${QSMUX_SRC}/man/cfgcheck.8
              ${QSMUX_SRC}/man/quorvelsmuxctl.8 ${QSMUX_SRC}/man/quorvelsmux-agent.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The unit names the daemon and its guide by their installed paths, so it is written at install
# time: a prefix given to "cmake --install --prefix" counts, DESTDIR does not (it is only where
# files are staged).
install(CODE "
  set(QSMUX_FULL_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
  set(QSMUX_FULL_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  foreach(dir QSMUX_FULL_SBINDIR QSMUX_FULL_DOCDIR)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\${CMAKE_INSTALL_PREFIX}/\${\${dir}}\")
    endif()
  endforeach()
  configure_file(\"${QSMUX_SRC}/dist/quorvelsmuxd.service.in\"
                 \"${PROJECT_BINARY_DIR}/dist/quorvelsmuxd.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${PROJECT_BINARY_DIR}/dist/quorvelsmuxd.service\")
")
# The queue key's directory, made at boot; systemd reads tmpfiles.d below /usr/local too.
install(FILES ${QSMUX_SRC}/dist/quorvelsmuxd.tmpfiles DESTINATION lib/tmpfiles.d RENAME quorvelsmuxd.conf)

# The package's default configuration: the example setup where the unit starts the daemon
# (/etc/quorvelsmuxd/etc/smux, with mailcfg two levels above), its community file, the
# unit's environment (AgentX on snmpd's socket) and snmpd's read access to the storage MIB. The
# paths are the host's, whatever the prefix. Only scripts/package installs this component, into its
# staging root: installed onto a host it would overwrite the files an operator has edited.
set(QSMUX_ETC ${QSMUX_SRC}/examples)
install(FILES ${QSMUX_ETC}/mailcfg DESTINATION /etc/quorvelsmuxd COMPONENT defaults EXCLUDE_FROM_ALL)
install(FILES ${QSMUX_ETC}/registry.mib ${QSMUX_ETC}/quorvelsmuxd.defs DESTINATION /etc/quorvelsmuxd/etc/smux
        COMPONENT defaults EXCLUDE_FROM_ALL)
# The communities: root's alone. No peer file: the package's postinst makes one with a password
# of the host's own, so that no two hosts share a password that ships in the package.
install(FILES ${QSMUX_SRC}/dist/snmpd.comm DESTINATION /etc/netmgt
        PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT defaults EXCLUDE_FROM_ALL)
install(FILES ${QSMUX_SRC}/dist/quorvelsmuxd.default DESTINATION /etc/default RENAME quorvelsmuxd
        COMPONENT defaults EXCLUDE_FROM_ALL)
install(FILES ${QSMUX_SRC}/dist/snmpd-quorvelsmuxd.conf DESTINATION /etc/snmp/snmpd.conf.d RENAME quorvelsmuxd.conf
        COMPONENT defaults EXCLUDE_FROM_ALL)

# The example setup, to copy into place as its README describes.
install(DIRECTORY ${QSMUX_SRC}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The MIB module where Net-SNMP's tools look. The SMIv2 base modules that it imports go to a
# directory of their own, for hosts without IETF MIB files (name it to the tools with -M).
install(FILES ${QSMUX_SRC}/mibs/QUORVELSMUX-STORAGE-MIB.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/snmp/mibs)
install(DIRECTORY ${QSMUX_SRC}/mibs/ietf/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvelsmuxd/mibs
        FILES_MATCHING PATTERN "*.txt")

install(FILES ${QSMUX_SRC}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${QSMUX_SRC}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(FILES ${QSMUX_SRC}/tools/quorvelsmux-agent/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME quorvelsmux-agent.md)

# The agent library: its runtime (component agentlib) and what building an agent needs (agentdev):
# the header, the static library, the development link, the pkg-config file and the minimal agent.
# The Python module (agentpython) goes where Debian's python3 finds modules.
if(TARGET quorvelsmux-agent-shared)
  install(TARGETS quorvelsmux-agent-shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT agentlib
          NAMELINK_COMPONENT agentdev)
  install(TARGETS quorvelsmux-agent-static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT agentdev)
  install(FILES ${QSMUX_SRC}/agent/include/quorvelsmux/agent.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvelsmux
          COMPONENT agentdev)
  install(FILES ${PROJECT_BINARY_DIR}/agent/quorvelsmux-agent.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT agentdev)
  install(FILES ${QSMUX_SRC}/examples/minimal_agent.c
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libquorvelsmux-agent-dev/examples COMPONENT agentdev)
endif()
if(EXISTS ${QSMUX_SRC}/python/quorvelsmux)
  install(DIRECTORY ${QSMUX_SRC}/python/quorvelsmux DESTINATION lib/python3/dist-packages COMPONENT agentpython
          EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.py")
endif()
