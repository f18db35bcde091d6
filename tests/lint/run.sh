#!/usr/bin/env bash
# Lints the API description with Spectral's OpenAPI rules (ruleset.yaml beside this
# script, which names the rules it leaves out and why): an error or a warning fails.
#   run.sh WORK_DIR DOCUMENT
# The npm packages are installed into WORK_DIR from the lockfile.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$1
document=$2

source "$here/../../scripts/node.sh"

kovo_npm_ci "$here" "$work"

exec "$work/node_modules/.bin/spectral" lint --fail-severity=warn --ruleset "$here/ruleset.yaml" \
  "$document"
