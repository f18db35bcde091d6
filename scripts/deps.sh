#!/usr/bin/env bash
# Checks for the Debian packages that the build, the tests and the run need and,
# as root, installs the missing ones with apt-get. Nothing else is downloaded.
# "deps.sh run" asks only for what building and running the server needs.
set -euo pipefail

# The compiler, the build tools, the libraries and PostgreSQL for the embedded cluster.
packages=(g++ cmake ninja-build libboost1.81-dev libpq-dev postgresql-15)
# For the tests: GoogleTest; clang 14 with its libFuzzer runtime, since the test command
# also runs the fuzz targets; Chromium for the test of the front end in a browser;
# pgbouncer and nginx: tests run the server behind them, iproute2 making network
# namespaces for several instances; dpkg-dev, lintian and systemd for the test of the
# Debian package (dpkg-shlibdeps, lintian, systemd-analyze); clang-format and clang-tidy
# 14 for the checks of the sources.
if [[ ${1:-} != run ]]; then
  packages+=(libgtest-dev clang-14 libclang-rt-14-dev chromium pgbouncer nginx-light iproute2
    dpkg-dev lintian systemd clang-format-14 clang-tidy-14)
  # Node.js and npm for the tests of the front end and of the API description, where
  # the machine has none; scripts/node.sh brings a newer Node where the system's is old.
  command -v npm >/dev/null || packages+=(nodejs npm)
fi

if ! command -v dpkg-query >/dev/null; then
  echo "This needs a Debian system (dpkg-query not found)." >&2
  exit 1
fi

# One dpkg-query for all: the packages it lists as installed.
present=" $( (dpkg-query -W -f='${db:Status-Status}:${Package} ' "${packages[@]}" ccache 2>/dev/null || true) |
  tr ' ' '\n' | sed -n 's/^installed://p' | tr '\n' ' ') "
missing=()
for package in "${packages[@]}"; do
  [[ $present == *" $package "* ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# ccache only speeds up rebuilds; take it along when installing anyway.
[[ $present == *" ccache "* ]] || missing+=(ccache)
command_line="apt-get install -y --no-install-recommends ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root, then run this again:" >&2
  echo "  apt-get update && $command_line" >&2
  exit 1
fi

echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update
$command_line
