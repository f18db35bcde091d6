#!/usr/bin/env bash
# The front end in Debian's Chromium, headless, against the whole system serving a
# database of the test cluster (KOVO_TEST_PG_DIR).
#   run.sh WORK_DIR BROWSER_SERVER [NAME_PATTERN]
# The npm packages are installed into WORK_DIR from the lockfile; the screenshots go
# to KOVO_SCREENSHOTS, by default WORK_DIR/screenshots. With NAME_PATTERN only the tests
# whose names match it run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$1
server=$2

source "$here/../../scripts/node.sh"
[[ -x /usr/bin/chromium ]] || { echo "Chromium is needed for the browser test: run scripts/deps.sh as root" >&2; exit 1; }

kovo_npm_ci "$here" "$work"

export KOVO_BROWSER_WORK=$work
export KOVO_BROWSER_SERVER=$server
only=()
[[ -n ${3:-} ]] && only=(--test-name-pattern="$3")
exec node --test --test-concurrency=1 "${only[@]}" "$here/page_logic.test.mjs" "$here/ui.test.mjs"
