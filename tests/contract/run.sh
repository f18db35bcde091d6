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

mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$work/"
# Cached packages are taken without asking the registry, out of reach in a network namespace.
(cd "$work" && npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error)

export KOVO_CONTRACT_WORK=$work
export KOVO_CONTRACT_SERVER=$server
export KOVO_CONTRACT_DOCUMENT=$document
exec node --test --test-concurrency=1 "$here/contract.test.mjs"
