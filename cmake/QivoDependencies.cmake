# Every dependency is a Debian package (scripts/install-deps.sh); nothing is fetched at build time.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(WIN32)
  include(QivoWindowsDependencies)
  return()
endif()
find_package(GTest REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
# Boost.Beast and Boost.Asio (header-only) carry the local HTTP API server.
find_package(Boost 1.74 REQUIRED)
if(QIVO_BENCH)
  find_package(benchmark QUIET)
endif()

# cpp-httplib is built by Debian with OpenSSL, zlib and brotli on; its public flags must match,
# otherwise the class layouts seen by our code and by the library differ.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
