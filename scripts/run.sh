#!/usr/bin/env bash
# Builds the server (Release) and runs it in the foreground on 0.0.0.0:8080
# against the embedded PostgreSQL, or against whatever else listens on
# 127.0.0.1:15432 (then the password is KOVO_DB_PASSWORD as you set it). The
# front end is at http://localhost:8080/ui/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/deps.sh run

generator=()
if [[ ! -f build/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake --preset release "${generator[@]}"
cmake --build --preset release -j

bash scripts/embedded-db.sh start
if bash scripts/embedded-db.sh status >/dev/null; then
  KOVO_DB_PASSWORD=$(cat .kovo/db-password)
  export KOVO_DB_PASSWORD
fi
echo "The planner in a browser: http://localhost:8080/ui/"
exec build/kovo_backend
