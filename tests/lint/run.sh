#!/usr/bin/env bash
# Lints the API description with Redocly's recommended OpenAPI rules (redocly.yaml beside
# this script, which names the rules it leaves out and why): every finding fails.
#   run.sh WORK_DIR DOCUMENT
# The npm packages are installed into WORK_DIR from the lockfile.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$1
document=$2

source "$here/../../scripts/node.sh"

kovo_npm_ci "$here" "$work"

exec "$work/node_modules/.bin/redocly" lint --config "$here/redocly.yaml" --format=stylish \
  "$document"
