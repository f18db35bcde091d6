#!/usr/bin/env bash
# A TypeScript client generated from the API description, compiled with tsc --strict and
# run against the whole system serving a fresh database of the test cluster
# (KOVO_TEST_PG_DIR).
#   run.sh WORK_DIR SERVER DOCUMENT
# SERVER is the contract test's server program. The npm packages are installed into
# WORK_DIR from the lockfile; the client's types and the compiled test are written there.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$1
server=$2
document=$3

source "$here/../../scripts/node.sh"

kovo_npm_ci "$here" "$work"
cp "$here/tsconfig.json" "$here/client.test.ts" "$work/"

rm -rf "$work/out"
"$work/node_modules/.bin/openapi-typescript" "$document" --output "$work/api.d.ts"
"$work/node_modules/.bin/tsc" --strict --project "$work/tsconfig.json"

export KOVO_CLIENT_SERVER=$server
exec node --test --test-concurrency=1 "$work/out/client.test.js"
