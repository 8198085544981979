#!/usr/bin/env bash
# Cross-builds the libraries Debian packages for Linux only (expat, MariaDB Connector/C) for
# Windows, from pinned Debian source packages, and takes the whole header-only httplib.h from
# cpp-httplib's source (the installed one only declares), into a cache outside the clone:
#   ${QIVO_WIN_DEPS_CACHE:-/var/cache/qivosync/windows-deps}/<arch>-expat-<v>-mariadb-<v>-httplib-<v>/
# A finished folder holds a stamp and is reused by every later run on this machine.
# Usage: scripts/build-windows-deps.sh x86_64|i686   (prints the folder on its last line)
set -euo pipefail
cd "$(dirname "$0")/.."
src_dir=$PWD

arch=${1:?usage: $0 x86_64|i686}
case $arch in x86_64 | i686) ;; *) echo "unknown architecture $arch" >&2; exit 2 ;; esac

# shellcheck source=../cmake/toolchains/windows-deps.versions
source cmake/toolchains/windows-deps.versions
prefix=$(bash scripts/windows-deps-folder.sh "$arch")
stamp=$prefix/.built
if [[ -f $stamp ]]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qivo-windeps.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt downloads as its own user
toolchain=$src_dir/cmake/toolchains/mingw-w64-$arch.cmake

# Source packages come from a private source list, so the machine's apt configuration is not
# changed: the deb-src twin of every "deb" entry of debian.sources.
mkdir -p "$work/apt/lists/partial" "$work/apt/sources.list.d"
sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
  >"$work/apt/sources.list.d/debian-src.sources"
apt_opts=(-o "Dir::Etc::SourceParts=$work/apt/sources.list.d" -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "Debug::NoLocking=1")
apt-get "${apt_opts[@]}" -qq update

cd "$work"
apt-get "${apt_opts[@]}" -qq source "expat=$EXPAT_VERSION" >/dev/null
apt-get "${apt_opts[@]}" -qq source --download-only "mariadb=$MARIADB_VERSION" >/dev/null
apt-get "${apt_opts[@]}" -qq source "cpp-httplib=$HTTPLIB_VERSION" >/dev/null

# Debian's security backport tests "#if XML_DTD == 1", but expat's CMake configuration defines
# XML_DTD empty (Debian builds with autotools), which would turn the DTD code off.
expat_src=$(find "$work" -maxdepth 1 -type d -name 'expat-*' | head -n1)
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat/expat_config.h.cmake"

mariadb_upstream=${MARIADB_VERSION#*:}
mariadb_upstream=${mariadb_upstream%-*}
tar xzf "mariadb_${mariadb_upstream}.orig.tar.gz" --wildcards "mariadb-${mariadb_upstream}/libmariadb/*"
# mysql_load_plugin is declared without __stdcall and defined with it: the same on 64-bit
# Windows, a conflict on 32-bit. It takes variable arguments, which makes it cdecl anyway.
perl -0pi -e 's/struct st_mysql_client_plugin \* STDCALL\nmysql_load_plugin\(MYSQL/struct st_mysql_client_plugin *\nmysql_load_plugin(MYSQL/' \
  "mariadb-${mariadb_upstream}/libmariadb/libmariadb/ma_client_plugin.c.in"

build() {  # <source folder> <cmake options...>
  local source=$1
  shift
  local log=$work/build-$(basename "$source").log
  # Quiet unless it fails; then the end of the log says why.
  if ! {
    cmake -S "$source" -B "$work/build-$(basename "$source")" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQIVO_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
      nice -n 10 cmake --build "$work/build-$(basename "$source")" -j "${QIVO_JOBS:-2}" --target install
  } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "build-windows-deps.sh: building $(basename "$source") for $arch failed" >&2
    return 1
  fi
}

rm -rf "$prefix"
mkdir -p "$prefix"
build "$expat_src/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF
# The authentication plugins of MySQL 8 style accounts are linked in, so the agent needs no
# plugin DLLs beside it.
build "$work/mariadb-${mariadb_upstream}/libmariadb" -DWITH_UNIT_TESTS=OFF -DWITH_SSL=SCHANNEL \
  -DWITH_CURL=OFF -DWITH_EXTERNAL_ZLIB=OFF -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC \
  -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC

mkdir -p "$prefix/include/httplib"
cp "$(find "$work" -maxdepth 2 -path '*/cpp-httplib-*/httplib.h' | head -n1)" "$prefix/include/httplib/"

touch "$stamp"
echo "$prefix"
