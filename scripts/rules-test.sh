#!/usr/bin/env bash
# The shipped alert rules: promtool checks the rules file and runs its unit
# test, which shows each alert firing and staying quiet (packaging/monitoring).
#   rules-test.sh RULES-FILE TEST-FILE   (both filled in by CMake)
# Exit 77 (CTest's skip) where promtool is missing (Debian package prometheus).
set -euo pipefail

if ! command -v promtool >/dev/null; then
  echo "rules-test: promtool not found" >&2
  exit 77
fi
promtool check rules "$1"
promtool test rules "$2"
