# Shared part of the mingw-w64 toolchain files; QIVO_MINGW_TRIPLET is set by the including file.
set(CMAKE_C_COMPILER ${QIVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QIVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QIVO_MINGW_TRIPLET}-windres)

# The libraries Debian has no mingw package for (expat, MariaDB Connector/C) are cross-built by
# scripts/build-windows-deps.sh into a folder outside the clone; it prints the folder.
if(NOT QIVO_WIN_DEPS)
  set(QIVO_WIN_DEPS "$ENV{QIVO_WIN_DEPS}")
endif()
if(NOT QIVO_WIN_DEPS)
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows-deps-folder.sh ${CMAKE_SYSTEM_PROCESSOR}
    OUTPUT_VARIABLE QIVO_WIN_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(QIVO_WIN_DEPS "${QIVO_WIN_DEPS}" CACHE PATH "Cross-built Windows dependencies")

# Only the mingw sysroot and the staged dependencies are searched, never the host's libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${QIVO_MINGW_TRIPLET} ${QIVO_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${QIVO_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Tests run under Wine in a prefix of the build's own (scripts/wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh)
