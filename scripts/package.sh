#!/usr/bin/env bash
# Makes the Debian package qivosync_<version>_amd64.deb from the native build (build/, made by
# `cmake --preset default`; only what is missing or out of date is built) and prints its path.
#
# usage: scripts/package.sh [output folder]   (default: the repository's folder)
#
# Layout. Debian keeps programs under /usr, read-only, and what a program writes under /var
# (policy's FHS rule; lintian refuses /opt). The agent works in its executable's folder, so:
#   /usr/lib/qivosync/            the agent, zultarin.exe and dbf-reindex (looked for beside
#                                 it), the DBF ODBC driver and its registration script;
#     config.json -> /var/lib/qivosync/config.json   (written by the agent's first run)
#     status      -> /var/lib/qivosync/status
#     logs        -> /var/log/qivosync
#   /usr/share/qivosync/environment  first content of /etc/qivosync/environment (postinst)
#   /lib/systemd/system/QIVOSYNC.service
# The unit and the environment file come from the agent's own code (tools/service-unit), as
# its `install` verb writes them.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=$(realpath "${1:-$repo}")
build=$repo/build

[[ -f $build/build.ninja ]] || cmake --preset default >/dev/null
cmake --build "$build" -j "${QIVO_JOBS:-$(nproc)}" \
  --target qivosync qivodbf zultarin dbf-reindex service-unit >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || { echo "package.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=$out/qivosync_${version}_${arch}.deb

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/qivosync
program=$root/usr/lib/qivosync

install -d -m 0755 "$program" "$root/usr/share/qivosync" "$root/usr/share/doc/qivosync" \
  "$root/lib/systemd/system" "$root/DEBIAN"
# Stripped as dh_strip strips: the debugging symbols stay in build/.
strip_copy() {  # mode source destination
  install -m "$1" "$2" "$3"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$3"
}
strip_copy 0755 "$build/src/main/qivosync" "$program/qivosync"
strip_copy 0755 "$build/dbf/zultarin.exe" "$program/zultarin.exe"
strip_copy 0755 "$build/tools/dbf-reindex/dbf-reindex" "$program/dbf-reindex"
strip_copy 0644 "$build/dbf/libqivodbf.so" "$program/libqivodbf.so"
install -m 0755 dbf/install/register-driver.sh "$program/register-driver.sh"
ln -s /var/lib/qivosync/config.json "$program/config.json"
ln -s /var/lib/qivosync/status "$program/status"
ln -s /var/log/qivosync "$program/logs"

"$build/tools/service-unit/service-unit" unit /usr/lib/qivosync/qivosync "$program" \
  >"$root/lib/systemd/system/QIVOSYNC.service"
"$build/tools/service-unit/service-unit" environment >"$root/usr/share/qivosync/environment"
chmod 0644 "$root/lib/systemd/system/QIVOSYNC.service" "$root/usr/share/qivosync/environment"

install -m 0644 packaging/deb/copyright "$root/usr/share/doc/qivosync/copyright"
# A native package's changelog: one entry for this version, dated by the last commit so that
# the same tree gives the same package.
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
maintainer=$(sed -n 's/^Maintainer: //p' packaging/deb/control.in)
printf 'qivosync (%s) bookworm; urgency=medium\n\n  * Built from commit %s.\n\n -- %s  %s\n' \
  "$version" "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)" "$maintainer" \
  "$(date -R -u -d "@$stamp")" | gzip -9n >"$root/usr/share/doc/qivosync/changelog.gz"
chmod 0644 "$root/usr/share/doc/qivosync/changelog.gz"

for script in postinst prerm postrm; do
  install -m 0755 "packaging/deb/$script" "$root/DEBIAN/$script"
done

# The libraries the binaries link, as Debian's shlibs name them; dpkg-shlibdeps reads the
# package's name from a debian/control, which the staging folder gets for the purpose.
mkdir -p "$stage/debian"
printf 'Source: qivosync\n\nPackage: qivosync\nArchitecture: any\n' >"$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O -e"$program/qivosync" -e"$program/zultarin.exe" \
  -e"$program/dbf-reindex" -e"$program/libqivodbf.so" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -k -s --apparent-size "$root" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@INSTALLED_SIZE@|$size|" -e "s|@SHLIBS_DEPENDS@|$depends|" \
  packaging/deb/control.in >"$root/DEBIAN/control"
(cd "$root" && find usr lib -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
SOURCE_DATE_EPOCH=$stamp dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
