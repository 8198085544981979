#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the agent needs; with
# --windows also the cross compilers and Wine of the Windows build and its tests.
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache clang clang-format clang-tidy
  clang-16 libclang-rt-16-dev
  # libraries the agent links
  libboost-dev libcpp-httplib-dev libcurl4-openssl-dev nlohmann-json3-dev libexpat1-dev
  libmariadb-dev unixodbc-dev unixodbc libfmt-dev libsystemd-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client libsqliteodbc odbc-mariadb sqlite3
  golang-go golang-github-hashicorp-go-plugin-dev golang-github-hashicorp-yamux-dev
  golang-google-grpc-dev
  python3 python3-dbf python3-dbfread python3-pyodbc libdbd-xbase-perl libdbd-odbc-perl
  php-cli php-odbc
  curl procps psmisc tzdata
  # the monitoring views' checks: Prometheus's own text parser, the status page in a browser
  python3-prometheus-client chromium
  # the Debian package and its check (scripts/package.sh, scripts/package-check.sh)
  dpkg-dev lintian systemd init-system-helpers
)
if [[ ${1:-} == --windows ]]; then
  # Never wine32: with it installed, `wine` prefers the 32-bit loader and nothing runs here.
  # wixl and msitools make and read the MSI installers (scripts/package-windows.sh).
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wixl msitools)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
