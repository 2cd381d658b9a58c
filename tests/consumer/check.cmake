# Configures the consumer project in a fresh folder, builds its program (and with it
# the TV host's targets it needs) and runs it.
#
#   cmake -DSOURCE=... -DTV_SOURCE=... -DBINARY=... -DGENERATOR=... -DC_COMPILER=...
#         -DCXX_COMPILER=... [-DLAUNCHER=...] -P check.cmake
file(REMOVE_RECURSE ${BINARY})
set(launcher "")
if(LAUNCHER)
  set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher}
          -DTV_SOURCE=${TV_SOURCE}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the consumer project did not configure")
endif()
if(EXISTS ${BINARY}/tv-host/tests)
  message(FATAL_ERROR "the TV host's tests were configured in a project that took it in")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target consumer tv-host
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the consumer project did not build")
endif()
execute_process(COMMAND ${BINARY}/consumer RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the consumer program failed")
endif()
file(REMOVE_RECURSE ${BINARY})
