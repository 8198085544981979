# The dependencies of the Windows build (mingw-w64 cross build, cmake/toolchains/). The targets
# carry the names the Linux build gets from find_package and pkg-config, so every folder links
# them the same way on both systems:
#   fmt, nlohmann/json, Boost.Asio/Beast   header-only, from Debian's headers
#   expat, MariaDB Connector/C, httplib.h  cross-built by scripts/build-windows-deps.sh
#   ODBC                                   the system's odbc32 (odbccp32 for driver setup)
#   GoogleTest                             built from Debian's sources in /usr/src/googletest
# libcurl and libsystemd have no Windows counterpart here: WinHTTP and the Service Control
# Manager take their place inside the files that use them.
if(NOT EXISTS "${QIVO_WIN_DEPS}/.built")
  message(FATAL_ERROR "Windows dependencies missing in '${QIVO_WIN_DEPS}': "
                      "run scripts/build-windows-deps.sh ${CMAKE_SYSTEM_PROCESSOR}")
endif()

# Windows 7 API level; windows.h (pulled in by Asio too) without its min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)
# One self-contained executable per program: the C++ runtime and winpthread are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)

# Debian's headers for the header-only libraries are reached through a folder of links, so
# /usr/include itself (Linux's C library headers) is never on the mingw include path.
set(QIVO_HEADER_LINKS ${CMAKE_BINARY_DIR}/header-links)
file(MAKE_DIRECTORY ${QIVO_HEADER_LINKS})
foreach(header_folder fmt nlohmann boost)
  file(CREATE_LINK /usr/include/${header_folder} ${QIVO_HEADER_LINKS}/${header_folder} SYMBOLIC)
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${QIVO_HEADER_LINKS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${QIVO_HEADER_LINKS})

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${QIVO_HEADER_LINKS})
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

add_library(PkgConfig::EXPAT INTERFACE IMPORTED)
target_include_directories(PkgConfig::EXPAT SYSTEM INTERFACE ${QIVO_WIN_DEPS}/include)
target_compile_definitions(PkgConfig::EXPAT INTERFACE XML_STATIC)
target_link_libraries(PkgConfig::EXPAT INTERFACE ${QIVO_WIN_DEPS}/lib/libexpat.a)

# Connector/C installs no pkg-config file on Windows. Its static library needs the system's
# sockets, Schannel and crypto libraries.
add_library(PkgConfig::MARIADB INTERFACE IMPORTED)
target_include_directories(PkgConfig::MARIADB SYSTEM INTERFACE ${QIVO_WIN_DEPS}/include/mariadb)
target_link_libraries(PkgConfig::MARIADB INTERFACE
  ${QIVO_WIN_DEPS}/lib/mariadb/libmariadbclient.a ws2_32 secur32 crypt32 shlwapi advapi32 bcrypt)

add_library(PkgConfig::ODBC INTERFACE IMPORTED)
target_link_libraries(PkgConfig::ODBC INTERFACE odbc32)

# The whole header-only httplib.h (Debian's /usr/include one declares only), without TLS.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${QIVO_WIN_DEPS}/include/httplib)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest's own build defines the GTest:: targets the Linux build finds installed.
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
