#!/usr/bin/env bash
# Builds the Debian package: installs what the build needs (deps.sh),
# configures a build of its own (no tests, no benchmarks) with Debian's
# hardening flags and the prefix /usr, builds it and lets CPack pack the
# install rules. The last line printed is the path of the .deb.
#   MORVASK_PKG_BUILD=DIR  the build folder (default build/pkg)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${MORVASK_PKG_BUILD:-build/pkg}
umask 022

bash scripts/deps.sh >&2

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
      -DMORVASK_BUILD_TESTS=OFF -DMORVASK_BUILD_BENCH=OFF -DMORVASK_DEBIAN_PACKAGE=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >&2
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >&2)
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: no single .deb in $build" >&2; exit 1; }
echo "$top/${debs[0]}"
