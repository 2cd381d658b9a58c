# The player host: the web server (name or address, optional port) that serves the
# player page. It is a build setting and nothing else: the host never takes it from
# the environment, a file or the shared block, so an owner cannot point the browser
# at another server.
set(TV_PLAYER_HOST "localhost:8443" CACHE STRING "Host (and optional :port) serving the player page")

string(LENGTH "${TV_PLAYER_HOST}" _tv_host_len)
if(_tv_host_len EQUAL 0)
  message(FATAL_ERROR "TV_PLAYER_HOST is empty; give a host name or address with an optional :port")
endif()
# The URL buffer holds 511 units; the longest URL takes 95 besides the host.
if(_tv_host_len GREATER 416)
  message(FATAL_ERROR "TV_PLAYER_HOST is ${_tv_host_len} characters long; at most 416 fit the player URL")
endif()
# A DNS name (labels of letters, digits and '-'), an IPv4 address, or an IPv6
# address in brackets; then an optional port of 1 to 5 digits. Anything else
# (a path, a query, user info, spaces, quotes) would change what the URL means.
set(_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
set(_name "${_label}(\\.${_label})*\\.?")
set(_ipv6 "\\[[0-9A-Fa-f:.]+\\]")
if(NOT TV_PLAYER_HOST MATCHES "^(${_name}|${_ipv6})(:[0-9][0-9]?[0-9]?[0-9]?[0-9]?)?$")
  message(FATAL_ERROR "TV_PLAYER_HOST \"${TV_PLAYER_HOST}\" is not a host name or address with an optional :port")
endif()
if(TV_PLAYER_HOST MATCHES ":([0-9]+)$")
  if(CMAKE_MATCH_1 GREATER 65535 OR CMAKE_MATCH_1 EQUAL 0)
    message(FATAL_ERROR "TV_PLAYER_HOST \"${TV_PLAYER_HOST}\" has a port outside 1..65535")
  endif()
endif()
