#!/usr/bin/env bash
# The API description held against the whole system serving a fresh database of the test
# cluster (KOVO_TEST_PG_DIR).
#   run.sh WORK_DIR CONTRACT_SERVER DOCUMENT
# The npm packages are installed into WORK_DIR from the lockfile.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$1
server=$2
document=$3

source "$here/../../scripts/node.sh"

kovo_npm_ci "$here" "$work"

export KOVO_CONTRACT_WORK=$work
export KOVO_CONTRACT_SERVER=$server
export KOVO_CONTRACT_DOCUMENT=$document
exec node --test --test-concurrency=1 "$here/contract.test.mjs"
