#!/usr/bin/env bash
# Every test: builds everything, the Windows executables too (their cases
# run under Wine within the test suite), starts a PostgreSQL server of its
# own, runs the test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# each fuzzer for a bounded time, builds and tests the Debian package, and last
# the whole test suite under CTest.
#   FUZZ_SECONDS=N  seconds per fuzz target (default 60; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

bash scripts/windows.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVASK_WINDOWS_BIN_DIR="$PWD/build-windows/bin" >/dev/null
cmake --build build -j"$(nproc)"

# A PostgreSQL server of its own for the tests, and the wineserver of the
# tests' own Wine prefix (scripts/wine-prefix.sh, started by the first test
# that runs a Windows program): both stopped also when the tests fail.
pg_dir="$(mktemp -d /tmp/morvask-pg.XXXXXX)"
trap 'bash scripts/pg-test-server.sh stop "$pg_dir"; bash scripts/wine-prefix.sh stop "$PWD/build/wine-prefix"' EXIT
bash scripts/pg-test-server.sh start "$pg_dir"
set -a; . "$pg_dir/pg.env"; set +a

bash scripts/sanitize.sh
fuzz_seconds=${FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then bash scripts/fuzz.sh "$fuzz_seconds"; fi

# The Debian package: built, checked, unpacked and run (scripts/package-test.sh).
bash scripts/package-test.sh

ctest --test-dir build --output-on-failure -j"$(nproc)"
