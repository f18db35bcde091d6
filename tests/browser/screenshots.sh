#!/usr/bin/env bash
# Runs the browser test with its screenshots written to OUT_DIR (made when missing): each
# view at 1280 and 360 px wide, light and dark, over the data the test has written by
# then. It takes a database cluster of its own, in a network namespace of its own (root).
#   tests/browser/screenshots.sh OUT_DIR [BUILD_DIR]     BUILD_DIR: build-test by default
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$(realpath -m "$1")
build=$(realpath "${2:-$root/build-test}")
mkdir -p "$out"
pg=$(mktemp -d)
trap 'rm -rf "$pg"' EXIT
export KOVO_SCREENSHOTS=$out KOVO_TEST_PG_DIR=$pg/cluster root build
unshare -n bash -c 'ip link set lo up &&
  bash "$root/scripts/test-postgres.sh" start "$KOVO_TEST_PG_DIR" >/dev/null &&
  { bash "$root/tests/browser/run.sh" "$build/tests/browser" "$build/tests/browser_server"; status=$?; } ;
  bash "$root/scripts/test-postgres.sh" stop "$KOVO_TEST_PG_DIR" >/dev/null; exit ${status:-1}'
ls "$out"
