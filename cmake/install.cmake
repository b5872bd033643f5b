# Install rules: the daemon and its tools, man pages, the systemd unit, the example setup, the
# MIB module and the docs. Included from the top-level CMakeLists.txt after the programs' folders,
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

# The unit names the daemon by its installed path, so it is written at install time: a prefix
# given to "cmake --install --prefix" counts, DESTDIR does not (it is only where files are staged).
install(CODE "
  set(QSMUX_FULL_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
  if(NOT IS_ABSOLUTE \"\${QSMUX_FULL_SBINDIR}\")
    set(QSMUX_FULL_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/\${QSMUX_FULL_SBINDIR}\")
  endif()
  configure_file(\"${QSMUX_SRC}/dist/quorvelsmuxd.service.in\"
                 \"${PROJECT_BINARY_DIR}/dist/quorvelsmuxd.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${PROJECT_BINARY_DIR}/dist/quorvelsmuxd.service\")
")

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
