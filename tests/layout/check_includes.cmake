# Reads every #include "folder/..." line of the daemon's folders and the tools, and fails on a
# link between folders that the table below does not allow. The folders include each other in one
# direction only: core -> objects -> mail -> notify -> smux, agentx -> snmp -> lib, with registry
# and config below; the agent library (agent/) stands beside them and takes only the message
# layouts, the record writer and the host paths.
#   cmake -DSOURCE_DIR=<project root> -P check_includes.cmake

# ALLOWED_<folder>: the folders that <folder>'s files may include, besides its own.
set(ALLOWED_lib "")
set(ALLOWED_config lib)
set(ALLOWED_registry config lib)
set(ALLOWED_snmp lib)
set(ALLOWED_smux snmp lib)
set(ALLOWED_agentx snmp lib)
set(ALLOWED_notify smux snmp registry config lib)
set(ALLOWED_mail notify registry config lib)
set(ALLOWED_objects mail smux agentx snmp registry config lib)
set(ALLOWED_core objects mail notify smux agentx snmp registry config lib)
# The agent library: the message layouts, the record writer and host paths, nothing of the daemon.
set(ALLOWED_agent mail registry config lib)
# Separate programs: each links only what it includes.
set(ALLOWED_tools/getone snmp lib)
set(ALLOWED_tools/cfgcheck config lib)
set(ALLOWED_tools/quorvelsmux-agent agent mail registry config lib)
set(ALLOWED_tools/quorvelsmuxctl agent mail registry config lib)

set(FOLDERS lib config registry snmp smux agentx notify mail objects core agent
            tools/getone tools/cfgcheck tools/quorvelsmux-agent tools/quorvelsmuxctl)

set(violations "")
set(checked 0)
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
  if(NOT sources)
    message(FATAL_ERROR "no sources in ${folder}: is the table out of date?")
  endif()
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
      # The folder a header belongs to: tools/<program>/ for the tools, else its first component.
      if(included MATCHES "^tools/([^/]+)/")
        set(target "tools/${CMAKE_MATCH_1}")
      elseif(included MATCHES "^quorvelsmux/")
        set(target "agent")  # the agent library's public header, as its users include it
      else()
        string(REGEX REPLACE "/.*" "" target "${included}")
      endif()
      if(target STREQUAL folder)
        continue()
      endif()
      list(FIND ALLOWED_${folder} "${target}" allowed)
      if(allowed EQUAL -1)
        string(APPEND violations "  ${source}: #include \"${included}\" (${folder} -> ${target})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "include links against the folder order:\n${violations}")
endif()
message(STATUS "${checked} files: every include link follows the folder order")
