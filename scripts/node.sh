#!/usr/bin/env bash
# The Node.js that the tests run on: the system's when it is 20.19 or later, else the
# npm registry's build pinned by scripts/node/package-lock.json, installed once into
# .tools/node with the system's npm (Debian 12 ships Node 18, which the test tools
# refuse). Sourced, it puts that node first on PATH and fails when none can be had, and
# gives kovo_npm_ci (below); run, it runs its arguments with that PATH:
#   source scripts/node.sh            bash scripts/node.sh node --test a.test.mjs
# npm itself stays the system's (scripts/deps.sh installs it where Node is missing).

# Whether the node first on PATH is 20.19 or later.
kovo_node_recent() {
  command -v node >/dev/null &&
    node -e 'const [major, minor] = process.versions.node.split(".").map(Number);
      process.exit(major > 20 || (major === 20 && minor >= 19) ? 0 : 1)' 2>/dev/null
}

kovo_node_provide() {
  local root pinned tools
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  pinned=$root/scripts/node
  tools=$root/.tools/node
  kovo_node_recent && return 0
  # Only the build for this machine's processor is installed; npm 9 links no bin for it.
  local arch=x64
  [[ $(uname -m) == aarch64 ]] && arch=arm64
  PATH=$tools/node_modules/node-linux-$arch/bin:$PATH
  if ! command -v npm >/dev/null; then
    echo "Node.js 20.19 or later, or npm to install it, is needed: run scripts/deps.sh as root" >&2
    return 1
  fi
  mkdir -p "$tools"
  # Tests that start together install it once: the others wait for the lock and
  # find it there.
  (
    flock 9
    if ! cmp -s "$pinned/package-lock.json" "$tools/package-lock.json" || ! kovo_node_recent; then
      echo "Installing Node.js from the npm registry into $tools" >&2
      cp "$pinned/package.json" "$pinned/package-lock.json" "$tools/" &&
        (cd "$tools" && npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
    fi
  ) 9>"$tools/.lock" || return 1
  if ! kovo_node_recent; then
    echo "No Node.js 20.19 or later for linux-$arch in $tools" >&2
    return 1
  fi
}

# Installs the npm packages that the lockfile in folder FROM pins into folder WORK, made when
# missing: what each test written for Node does first.
#   kovo_npm_ci FROM WORK
kovo_npm_ci() {
  mkdir -p "$2"
  cp "$1/package.json" "$1/package-lock.json" "$2/"
  # Cached packages are taken without asking the registry, out of reach in a network namespace.
  (cd "$2" && npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error)
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  kovo_node_provide
  exec "$@"
fi
kovo_node_provide
