#!/usr/bin/env bash
# Builds the Windows executables into build-windows/bin: Morvask_SQLITE.exe,
# Morvask_ORA.exe, their checks MorvaskCheck_SQLITE.exe and
# MorvaskCheck_ORA.exe, velunaris-ini.exe, morvask-take.exe, the audits
# morvask-audit_SQLITE.exe and morvask-audit_ORA.exe, and the Oracle stand-in
# oci.dll the tests load. Installs MinGW-w64 and Wine from Debian's
# packages and builds SQLite from Debian's source package (pinned below).
# Idempotent: a second call only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

# SQLite as Debian ships it; the amalgamation is generated from its source tree.
sqlite_debian_version=3.40.1-2+deb12u2
sqlite_upstream_version=3.40.1

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine tcl dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The source entry apt-get source needs, added once.
src_list=/etc/apt/sources.list.d/morvask-src.sources
need_update=0
if ! grep -rqs "^Types:.*deb-src" /etc/apt/sources.list.d/ && ! grep -qs "^deb-src" /etc/apt/sources.list; then
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
    "Suites: bookworm bookworm-updates" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $SUDO tee "$src_list" >/dev/null
  need_update=1
fi
if ((${#missing[@]})) || ((need_update)); then
  $SUDO apt-get update -qq
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The amalgamation sqlite3.c, built once from the pinned Debian source.
sqlite_dir="$PWD/build-windows/sqlite-$sqlite_debian_version"
if [ ! -f "$sqlite_dir/sqlite3.c" ]; then
  rm -rf "$sqlite_dir.tmp"
  mkdir -p "$sqlite_dir.tmp"
  (
    cd "$sqlite_dir.tmp"
    apt-get source --download-only "sqlite3=$sqlite_debian_version" >/dev/null
    tar xf "sqlite3_${sqlite_upstream_version}.orig.tar.xz"
    src=$(find . -maxdepth 1 -type d -name 'sqlite3-*' -o -maxdepth 1 -type d -name 'sqlite*src*' | head -1)
    mkdir build && cd build
    "../$src/configure" --disable-tcl >/dev/null
    make -j2 sqlite3.c >/dev/null
  )
  mkdir -p "$sqlite_dir"
  cp "$sqlite_dir.tmp/build/sqlite3.c" "$sqlite_dir.tmp/build/sqlite3.h" "$sqlite_dir/"
  rm -rf "$sqlite_dir.tmp"
fi

cmake --preset windows -DMORVASK_SQLITE_AMALGAMATION="$sqlite_dir" >/dev/null
cmake --build --preset windows
ls -l build-windows/bin/*.exe build-windows/bin/*.dll 2>/dev/null || true
