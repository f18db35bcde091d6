#!/usr/bin/env bash
# Checks that every C++ source of the tree follows .clang-format (clang-format 14) and
# names each place that does not; changes nothing. With --fix it formats them instead.
# It also names every line of the Markdown documents longer than 100 characters, which
# --fix leaves to the writer.
#
#   scripts/format.sh         # check
#   scripts/format.sh --fix   # format in place
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
mapfile -t documents < <(git ls-files 'README.md' 'docs/*.md')
# Characters, not bytes: the documents hold "µ" and "−".
long=$(LC_ALL=C.UTF-8 grep -nP '^.{101,}' "${documents[@]}" | cut -d: -f1,2 | sed 's/$/: longer than 100 characters/' || true)
if [[ ${1:-} == --fix ]]; then
  [[ -z $long ]] || echo "$long" >&2
  exec clang-format-14 -i "${files[@]}"
fi
if [[ -n $long ]]; then
  echo "$long" >&2
  exit 1
fi
exec clang-format-14 --dry-run -Werror "${files[@]}"
