#!/usr/bin/env bash
# Checks that every C++ source of the tree follows .clang-format (clang-format 14) and
# names each place that does not; changes nothing. With --fix it formats them instead.
#
#   scripts/format.sh         # check
#   scripts/format.sh --fix   # format in place
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if [[ ${1:-} == --fix ]]; then
  exec clang-format-14 -i "${files[@]}"
fi
exec clang-format-14 --dry-run -Werror "${files[@]}"
