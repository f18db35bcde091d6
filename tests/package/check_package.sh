#!/usr/bin/env bash
# Builds the Debian package from a Release build of the server alone and checks it:
# its name, control fields and contents (dpkg-deb), the binary's hardening, what its
# maintainer scripts do, its units (systemd-analyze verify and security) and lintian;
# as root also the database steps of docs/operations.md on it (database_steps.sh). Exits
# 77 when the checks that need root were skipped.
#
#   check_package.sh SOURCE_DIR WORK_DIR VERSION
set -euo pipefail

source_dir=$1
work=$2
version=$3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs a step quietly; shows its output and stops when it fails.
step() {
  local output
  if ! output=$("$@" 2>&1); then
    echo "$output" >&2
    echo "FAIL: $*" >&2
    exit 1
  fi
}

jobs=$(nproc)
((jobs <= 8)) || jobs=8
build=$work/build
generator=()
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
step cmake -S "$source_dir" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DKOVO_TESTS=OFF -DKOVO_DPKG_BUILDFLAGS=ON -DKOVO_SANITIZE=OFF -DKOVO_TSAN=OFF -DKOVO_WERROR="${KOVO_WERROR:-OFF}"
step cmake --build "$build" --target kovo_backend -j "$jobs"
rm -rf "$work/out"
step cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out"

deb=$work/out/kovo-backend_${version}_$(dpkg --print-architecture).deb
if [[ ! -f $deb ]]; then
  echo "FAIL: no $deb; cpack made: $(ls "$work/out")" >&2
  exit 1
fi

# Control fields, as "name|=|value" or "name|~|extended regular expression".
field_cases=(
  "Package|=|kovo-backend"
  "Version|=|$version"
  "Architecture|=|$(dpkg --print-architecture)"
  "Recommends|=|"
  "Suggests|=|postgresql-15"
  "Depends|~|(^|, )adduser(,|$)"
  "Depends|~|(^|, )postgresql-client-15(,|$)"
  "Depends|~|(^|, )libc6 \(>= [^)]+\)"
  "Depends|~|(^|, )libpq5 \(>= [^)]+\)"
  "Depends|~|(^|, )libstdc\+\+6 \(>= [^)]+\)"
  "Maintainer|~|^[^<]+ <[^@ ]+@[^> ]+>$"
  "Description|~|^[a-z].+"
)
for case in "${field_cases[@]}"; do
  IFS='|' read -r name op expected <<<"$case"
  value=$(dpkg-deb --field "$deb" "$name")
  if [[ $op == '=' && $value != "$expected" ]] || [[ $op == '~' && ! $value =~ $expected ]]; then
    fail "control field $name is '$value', expected $op $expected"
  fi
done
# A package made from a sanitizer build would pull in the sanitizer runtimes.
depends=$(dpkg-deb --field "$deb" Depends)
if [[ $depends =~ (asan|ubsan|tsan) ]]; then fail "Depends names a sanitizer runtime: $depends"; fi

# Every file of the package, with its mode and owner; nothing else may be in it.
file_cases=(
  "-rwxr-xr-x ./usr/sbin/kovo_backend"
  "-rw-r--r-- ./usr/share/man/man8/kovo_backend.8.gz"
  "-rw-r--r-- ./usr/lib/systemd/system/kovo-backend.service"
  "-rw-r--r-- ./usr/lib/systemd/system/kovo-backend-backup.service"
  "-rw-r--r-- ./usr/lib/systemd/system/kovo-backend-backup.timer"
  "-rw------- ./etc/kovo/kovo.env"
  "-rwxr-xr-x ./usr/lib/kovo-backend/backup.sh"
  "-rwxr-xr-x ./usr/lib/kovo-backend/restore.sh"
  "-rwxr-xr-x ./usr/lib/kovo-backend/categories.sh"
  "-rw-r--r-- ./usr/lib/kovo-backend/db-login.sh"
  "-rw-r--r-- ./usr/lib/kovo-backend/env-file.sh"
  "-rw-r--r-- ./usr/share/doc/kovo-backend/README.md"
  "-rw-r--r-- ./usr/share/doc/kovo-backend/changelog.gz"
  "-rw-r--r-- ./usr/share/doc/kovo-backend/copyright"
  "-rw-r--r-- ./usr/share/doc/kovo-backend/operations.md"
  "-rw-r--r-- ./usr/share/lintian/overrides/kovo-backend"
)
listing=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
expected=$(printf '%s\n' "${file_cases[@]}" | awk '{ print $1, "root/root", $2 }' | sort)
if [[ $listing != "$expected" ]]; then
  fail "the package's files differ from the expected ones:"
  diff <(echo "$expected") <(echo "$listing") >&2 || true
fi

control=$work/control
rm -rf "$control"
dpkg-deb --control "$deb" "$control"
if [[ $(cat "$control/conffiles" 2>/dev/null) != /etc/kovo/kovo.env ]]; then
  fail "conffiles is not exactly /etc/kovo/kovo.env: $(cat "$control/conffiles" 2>/dev/null)"
fi
for script in postinst prerm postrm; do
  if [[ ! -x $control/$script ]]; then fail "the maintainer script $script is missing or not executable"; fi
done

# The maintainer scripts run with stand-ins for the commands they call, which record
# their arguments; getent knows the user kovo or not. Each case: the script and its
# arguments, the home of an existing user kovo, and a line the record must hold (! : must not).
stubs=$work/stubs
rm -rf "$stubs"
mkdir -p "$stubs"
for command in adduser usermod install deb-systemd-helper deb-systemd-invoke systemctl rm rmdir; do
  printf '#!/bin/sh\necho "%s $*" >>"$STUB_LOG"\n' "$command" >"$stubs/$command"
done
printf '#!/bin/sh\n[ "$1 $2" = "passwd kovo" ] && [ -n "$KOVO_HOME" ] && echo "kovo:x:999:999::$KOVO_HOME:/usr/sbin/nologin" && exit 0\nexit 2\n' >"$stubs/getent"
chmod +x "$stubs"/*
# The second field is the home of an existing user kovo, empty for none; the home
# folder itself is missing here, as after a purge.
script_cases=(
  "postinst configure||adduser --system --group --home /var/lib/kovo-backend --gecos planner server kovo"
  "postinst configure|/var/lib/kovo-backend|!adduser"
  "postinst configure|/var/lib/kovo-backend|!usermod"
  "postinst configure 0.1.0|/nonexistent|usermod --home /var/lib/kovo-backend kovo"
  "postinst configure 0.1.0|/nonexistent|install -d -o kovo -g kovo -m 0755 /var/lib/kovo-backend"
  "postinst configure|/var/lib/kovo-backend|install -d -o kovo -g kovo -m 0755 /var/lib/kovo-backend"
  "postinst configure||deb-systemd-helper update-state kovo-backend-backup.timer"
  "postinst configure||!enable"
  "prerm upgrade||!stop"
  "postrm purge||deb-systemd-helper purge kovo-backend.service kovo-backend-backup.service kovo-backend-backup.timer"
  "postrm purge||rmdir --ignore-fail-on-non-empty /var/lib/kovo-backend/backups /var/lib/kovo-backend"
  "postrm purge||!rm "
  "postrm remove||!rmdir"
)
for case in "${script_cases[@]}"; do
  IFS='|' read -r invocation home want <<<"$case"
  read -r -a words <<<"$invocation"
  log=$stubs/log
  : >"$log"
  if ! STUB_LOG=$log KOVO_HOME=$home PATH="$stubs:$PATH" sh "$control/${words[0]}" "${words[@]:1}"; then
    fail "$invocation (kovo's home: ${home:-no user}) failed"
  fi
  record=$(cat "$log")
  if [[ $want == '!'* ]]; then
    if [[ $record == *"${want#!}"* ]]; then fail "$invocation (kovo's home: ${home:-no user}) ran ${want#!}: $record"; fi
  elif [[ $record != *"$want"* ]]; then
    fail "$invocation (kovo's home: ${home:-no user}) did not run '$want'; it ran: $record"
  fi
done

root=$work/root
rm -rf "$root"
dpkg-deb --extract "$deb" "$root"

# Debian's hardening, as the binary shows it: "what|readelf options|extended regular
# expression its output must match".
hardening_cases=(
  "full RELRO|-lW|GNU_RELRO"
  "immediate binding (BIND_NOW)|-dW|FLAGS_1.*NOW"
  "position independence|-dW|FLAGS_1.*PIE"
  "stack protector|-W --dyn-syms|__stack_chk_fail"
  "_FORTIFY_SOURCE|-W --dyn-syms|__[a-z0-9_]+_chk@"
)
for case in "${hardening_cases[@]}"; do
  IFS='|' read -r what options pattern <<<"$case"
  read -r -a words <<<"$options"
  if [[ ! $(readelf "${words[@]}" "$root/usr/sbin/kovo_backend") =~ $pattern ]]; then
    fail "the binary lacks $what (readelf $options: no $pattern)"
  fi
done

# The changelog has one entry per version, the newest being this one's, and the
# copyright file names the license in Debian's machine-readable format.
changelog=$source_dir/packaging/changelog
if [[ $(dpkg-parsechangelog -l "$changelog" -S Version) != "$version" ]]; then
  fail "the changelog's newest entry is $(dpkg-parsechangelog -l "$changelog" -S Version), not $version"
fi
repeated=$(dpkg-parsechangelog -l "$changelog" --all -S Version | sort | uniq -d)
if [[ -n $repeated ]]; then fail "the changelog has more than one entry for $repeated"; fi
if ! zcat "$root/usr/share/doc/kovo-backend/changelog.gz" | cmp -s - "$changelog"; then
  fail "the packaged changelog differs from packaging/changelog"
fi
copyright=$root/usr/share/doc/kovo-backend/copyright
if [[ $(head -1 "$copyright") != "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  ! grep -qx 'License: Apache-2.0' "$copyright"; then
  fail "the copyright file is not machine-readable or names no Apache-2.0 license"
fi
if ! cmp -s "$source_dir/LICENSE" /usr/share/common-licenses/Apache-2.0; then
  fail "LICENSE is not the Apache License 2.0 as Debian ships it"
fi

# Lines each installed file must hold, as "file|line".
line_cases=(
  "usr/lib/systemd/system/kovo-backend.service|ExecStart=/usr/sbin/kovo_backend"
  "usr/lib/systemd/system/kovo-backend.service|User=kovo"
  "usr/lib/systemd/system/kovo-backend.service|Type=notify"
  "usr/lib/systemd/system/kovo-backend.service|WatchdogSec=30s"
  "usr/lib/systemd/system/kovo-backend.service|Restart=on-failure"
  "usr/lib/systemd/system/kovo-backend.service|EnvironmentFile=/etc/kovo/kovo.env"
  "usr/lib/systemd/system/kovo-backend.service|After=network.target postgresql.service"
  "usr/lib/systemd/system/kovo-backend.service|StandardError=journal"
  "usr/lib/systemd/system/kovo-backend.service|NoNewPrivileges=yes"
  "usr/lib/systemd/system/kovo-backend.service|ProtectSystem=strict"
  "usr/lib/systemd/system/kovo-backend.service|ProtectHome=yes"
  "usr/lib/systemd/system/kovo-backend.service|PrivateTmp=yes"
  "usr/lib/systemd/system/kovo-backend.service|WantedBy=multi-user.target"
  "usr/lib/systemd/system/kovo-backend-backup.service|ExecStart=/usr/lib/kovo-backend/backup.sh --keep \${KOVO_BACKUP_KEEP} /var/lib/kovo-backend/backups"
  "usr/lib/systemd/system/kovo-backend-backup.service|Environment=KOVO_BACKUP_KEEP=14"
  "usr/lib/systemd/system/kovo-backend-backup.service|EnvironmentFile=/etc/kovo/kovo.env"
  "usr/lib/systemd/system/kovo-backend-backup.timer|WantedBy=timers.target"
  "etc/kovo/kovo.env|KOVO_DB_PASSWORD="
  "etc/kovo/kovo.env|#KOVO_API_TOKEN="
  "etc/kovo/kovo.env|#   openssl rand -hex 32"
  "etc/kovo/kovo.env|#KOVO_BACKUP_KEEP=14"
)
for case in "${line_cases[@]}"; do
  file=${case%%|*} line=${case#*|}
  if ! grep -qxF -- "$line" "$root/$file"; then fail "$file has no line '$line'"; fi
done
# The server must be able to open as many sockets as the connection tests use.
limit=$(sed -n 's/^LimitNOFILE=//p' "$root/usr/lib/systemd/system/kovo-backend.service")
if [[ ! $limit =~ ^[0-9]+$ ]] || ((limit < 16384)); then fail "LimitNOFILE is '$limit'"; fi
# Every command a unit starts is in the package and executable.
while read -r unit command; do
  if [[ ! -x $root$command ]]; then fail "$unit starts $command, which the package does not hold"; fi
done < <(cd "$root" && grep -H '^ExecStart=' usr/lib/systemd/system/*.service |
  sed 's/^\([^:]*\):ExecStart=\([^ ]*\).*/\1 \2/')

# systemd-analyze verify on the units as installed: the package's files over the
# host's units (which the default dependencies name).
cp -an /lib/systemd/system/. "$root/usr/lib/systemd/system/"
verify=$(systemd-analyze verify --root="$root" /usr/lib/systemd/system/kovo-backend.service \
  /usr/lib/systemd/system/kovo-backend-backup.service \
  /usr/lib/systemd/system/kovo-backend-backup.timer 2>&1) || fail "systemd-analyze verify failed"
if [[ -n $verify ]]; then fail "systemd-analyze verify reports: $verify"; fi

# cmake --install to another prefix: the units name the paths there, and a second
# install keeps the env file as edited.
staged=$work/staged
rm -rf "$staged"
step env DESTDIR="$staged" cmake --install "$build" --prefix /opt/kovo
for unit in kovo-backend.service kovo-backend-backup.service; do
  command=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$staged/opt/kovo/lib/systemd/system/$unit")
  if [[ $command != /opt/kovo/* || ! -x $staged$command ]]; then
    fail "installed to /opt/kovo, $unit starts '$command'"
  fi
done
echo "KOVO_DB_PASSWORD=edited" >"$staged/etc/kovo/kovo.env"
step env DESTDIR="$staged" cmake --install "$build" --prefix /opt/kovo
if [[ $(cat "$staged/etc/kovo/kovo.env") != KOVO_DB_PASSWORD=edited ]]; then
  fail "a second cmake --install replaced the edited env file"
fi

# How exposed each service is, in systemd's own reckoning (0 to 10): at most 2.0.
for unit in kovo-backend.service kovo-backend-backup.service; do
  security=$(systemd-analyze security --offline=yes --root="$root" "/usr/lib/systemd/system/$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "systemd-analyze security: $unit exposure ${security:-unknown}"
  if [[ -z $security ]] || awk -v level="$security" 'BEGIN { exit !(level > 2.0) }'; then
    fail "$unit's exposure is '${security:-unknown}', more than 2.0"
  fi
done

lint=$(lintian --pedantic --fail-on error,warning "$deb" 2>&1) || fail "lintian reports warnings or errors"
lint=$(grep -v 'running with root privileges' <<<"$lint" || true)
echo "lintian --pedantic: ${lint:-no tags}"

# As root: the database steps of docs/operations.md on the package, in namespaces of their own;
# and cpack on a machine without dpkg-shlibdeps stops with a message instead of
# making a package without dependencies (an overlay's whiteout hides it from /usr/bin
# in a mount namespace).
skipped=
if [[ $(id -u) -eq 0 ]]; then
  unshare -m -n bash "$source_dir/tests/package/database_steps.sh" "$root" "$control" \
    "$source_dir/docs/operations.md" "$work/steps" || fail "the database steps"
  hide=$work/hide
  rm -rf "$work/out-without" "$hide"
  mkdir -p "$hide/upper" "$hide/work"
  mknod "$hide/upper/dpkg-shlibdeps" c 0 0
  if without=$(unshare -m bash -c 'mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$1/upper,workdir=$1/work" /usr/bin &&
      cpack --config "$2" -G DEB -B "$3"' _ "$hide" "$build/CPackConfig.cmake" "$work/out-without" 2>&1); then
    fail "without dpkg-shlibdeps cpack made a package: $(ls "$work/out-without")"
  elif [[ $without != *"dpkg-shlibdeps is needed"*"apt-get install dpkg-dev"* ]]; then
    fail "without dpkg-shlibdeps cpack failed without saying why: $without"
  fi
else
  skipped="the database steps and the build without dpkg-shlibdeps need root"
fi

if ((failures > 0)); then
  echo "$failures checks of $deb failed." >&2
  exit 1
fi
if [[ -n $skipped ]]; then
  echo "$deb passes the other checks; skipped: $skipped."
  exit 77
fi
echo "$deb passes."
