#!/usr/bin/env bash
# The code's layout is .clang-format's: checks every C and C++ file git
# knows, or with --fix rewrites them.
# Exit 77 (CTest's skip) where clang-format is missing or of another major
# version than the one the layout was made with, whose output may differ.
set -euo pipefail
cd "$(dirname "$0")/.."
readonly made_with=14

if ! command -v clang-format >/dev/null; then
  echo "format: clang-format not found" >&2
  exit 77
fi
version=$(clang-format --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
if [ "$version" != "$made_with" ]; then
  echo "format: clang-format $version, the layout is clang-format $made_with's" >&2
  exit 77
fi

mapfile -t files < <(git ls-files '*.c' '*.cc' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
