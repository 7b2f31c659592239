# Installs the service unit template with ExecStart naming the installed
# program. Runs at install time, so the path follows the prefix that
# `cmake --install --prefix` is given, not only the configured one.
# Set by the install rule: TALVEX_UNIT_IN, TALVEX_UNIT_OUT, TALVEX_BINDIR,
# TALVEX_UNITDIR (each relative to the prefix unless absolute).
foreach(dir TALVEX_BINDIR TALVEX_UNITDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
file(READ "${TALVEX_UNIT_IN}" unit)
string(CONFIGURE "${unit}" unit @ONLY)
file(WRITE "${TALVEX_UNIT_OUT}" "${unit}")
file(INSTALL DESTINATION "${TALVEX_UNITDIR}" TYPE FILE FILES "${TALVEX_UNIT_OUT}")
