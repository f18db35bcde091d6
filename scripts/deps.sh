#!/usr/bin/env bash
# Checks for the Debian packages that the build, the tests and the run need and,
# as root, installs the missing ones with apt-get. Nothing else is downloaded.
# "deps.sh run" asks only for what building and running the server needs.
set -euo pipefail

# The compiler, the build tools, the libraries and PostgreSQL for the embedded cluster.
packages=(g++ cmake ninja-build pkgconf libboost1.81-dev libpq-dev postgresql-15 prometheus-cpp-dev
  libsystemd-dev)
# For the tests: GoogleTest; clang 14 with its libFuzzer runtime, since the test command
# also runs the fuzz targets; Chromium for the test of the front end in a browser;
# pgbouncer and nginx: tests run the server behind them, iproute2 making network
# namespaces for several instances; dpkg-dev, lintian and systemd for the test of the
# Debian package (dpkg-shlibdeps, lintian, systemd-analyze); clang-format and clang-tidy
# 14 for the checks of the sources; Prometheus, which a test runs against the server.
if [[ ${1:-} != run ]]; then
  packages+=(libgtest-dev clang-14 libclang-rt-14-dev chromium pgbouncer nginx-light iproute2
    dpkg-dev lintian systemd clang-format-14 clang-tidy-14 prometheus)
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
  echo "Run this script as root, which keeps the services they bring stopped and disabled," >&2
  echo "or install them as root and then run this again:" >&2
  echo "  apt-get update && $command_line" >&2
  exit 1
fi

# nginx, PostgreSQL and pgbouncer would start their system-wide services on install
# (nginx's default site on port 80 of every interface, a cluster 15/main on 5432) and
# at every boot; the tests start instances of their own. While apt runs, a
# policy-rc.d forbids starting any service, unless the machine has one already; the
# units that this install brings are disabled after it.
services=(nginx.service postgresql.service pgbouncer.service)
unit_dir=/lib/systemd/system
new_units=()
for unit in "${services[@]}"; do
  [[ -e $unit_dir/$unit ]] || new_units+=("$unit")
done
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  trap 'rm -f "$policy"' EXIT
  printf '#!/bin/sh\n# Made by scripts/deps.sh while it installs packages: start no service.\nexit 101\n' >"$policy"
  chmod 755 "$policy"
fi

echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update
$command_line

for unit in "${new_units[@]}"; do
  [[ -e $unit_dir/$unit ]] || continue
  echo "Disabling $unit, which the tests do not use" >&2
  if command -v systemctl >/dev/null; then
    systemctl disable --quiet "$unit"
  else
    update-rc.d "${unit%.service}" disable >/dev/null
  fi
done
