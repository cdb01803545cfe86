# Installs the build into PREFIX and checks the layout: the program in bin/, the host library and
# the module together in lib/breakout/ (nothing in the shared lib/ itself), the manual page, and an
# installed program that runs the example log with what was installed beside it.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
include(GNUInstallDirs)
set(lib "${PREFIX}/${CMAKE_INSTALL_LIBDIR}")
foreach(f "${PREFIX}/${CMAKE_INSTALL_BINDIR}/breakout" "${lib}/breakout/libbrkhost.so"
          "${lib}/breakout/libZURazazazad.so" "${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/breakout.1")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB shared "${lib}/*.so*")
if(shared)
  message(FATAL_ERROR "installed into the shared library folder: ${shared}")
endif()
# The installed program must not reach back into the build tree for its libraries.
execute_process(COMMAND "${PREFIX}/${CMAKE_INSTALL_BINDIR}/breakout" -q -o "${PREFIX}/report"
                        "${SOURCE_DIR}/examples/access.log"
                RESULT_VARIABLE rc ERROR_VARIABLE err
                ENCODING UTF-8)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed breakout failed (${rc}): ${err}")
endif()
foreach(f index.html PathBreakout0.html DetailedBreakout0/part-0001.html clients.html images/T.gif)
  if(NOT EXISTS "${PREFIX}/report/${f}")
    message(FATAL_ERROR "the installed breakout wrote no ${f}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
