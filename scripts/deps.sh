#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# Debian package need. prometheus brings promtool, which checks the shipped
# alert rules and the run summary; the tests start a node exporter of their own.
# Idempotent: does nothing when everything is already there.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev sqlite3 libpq-dev postgresql clang clang-format libclang-rt-14-dev
          dpkg-dev lintian man-db systemd prometheus prometheus-node-exporter)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
