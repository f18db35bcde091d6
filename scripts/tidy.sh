#!/usr/bin/env bash
# Runs clang-tidy 14 with the checks of .clang-tidy on the C++ sources that changed
# since a base commit and those that include a changed header, or on every source with
# --all; fails when a check reports anything. The base is KOVO_TIDY_BASE,
# else the merge base with main when HEAD is elsewhere, else the previous commit; with
# none of these every source is checked. The compile commands are those of the
# sanitizer build (build-test), which is configured and built first when missing.
#
#   scripts/tidy.sh          # the changed sources
#   scripts/tidy.sh --all    # every source
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=build-test  # the sanitize preset's build folder
if [[ ! -f $build/compile_commands.json ]]; then
  bash scripts/deps.sh
  cmake --preset sanitize >/dev/null
  # The generated sources the compile commands name.
  cmake --build --preset sanitize -j
fi

base=
if [[ ${1:-} != --all ]]; then
  base=${KOVO_TIDY_BASE:-}
  if [[ -z $base ]]; then
    if git rev-parse -q --verify main >/dev/null && [[ $(git rev-parse HEAD) != $(git rev-parse main) ]]; then
      base=$(git merge-base HEAD main)
    elif git rev-parse -q --verify HEAD~1 >/dev/null; then
      base=HEAD~1
    fi
  fi
fi

# The tree's own sources that the build compiles: with a base, those changed since and
# those that include a changed header (as the build's dependency records tell).
mapfile -t files < <(python3 - "$build" "$base" <<'PY'
import json, os, subprocess, sys
build, base = sys.argv[1], sys.argv[2]
root = os.getcwd()
def git(*args):
    return subprocess.run(["git", *args], capture_output=True, text=True, check=True).stdout.split()
def relative(path):
    return os.path.relpath(os.path.realpath(os.path.join(build, path)), root)
tracked = set(git("ls-files", "*.cpp"))
compiled = {os.path.relpath(e["file"], root) for e in json.load(open(f"{build}/compile_commands.json"))}
sources = tracked & compiled
if base:
    changed = set(git("diff", "--name-only", base, "--", "*.cpp", "*.hpp"))
    changed |= set(git("ls-files", "--others", "--exclude-standard", "*.cpp", "*.hpp"))
    headers = {f for f in changed if f.endswith(".hpp")}
    selected = sources & changed
    if headers and os.path.exists(f"{build}/build.ninja"):
        deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True,
                              check=True).stdout
        for block in deps.split("\n\n"):
            lines = [line.strip() for line in block.splitlines()[1:] if line.strip()]
            if lines and headers & {relative(line) for line in lines[1:]}:
                selected.add(relative(lines[0]))
        sources &= selected
    elif not headers:
        sources = selected
for source in sorted(sources):
    print(source)
PY
)

if [[ ${#files[@]} -eq 0 ]]; then
  echo "clang-tidy: no changed sources"
  exit 0
fi
echo "clang-tidy: ${#files[@]} sources"
# Without the count of what was suppressed in other code, one line per source.
set +e
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "${KOVO_TIDY_JOBS:-$(nproc)}" clang-tidy-14 -p "$build" --quiet 2>&1 |
  grep -v -E '^[0-9]+ warnings? generated\.$'
statuses=("${PIPESTATUS[@]}")
set -e
if [[ ${statuses[1]} -ne 0 ]]; then
  echo "clang-tidy: findings above"
  exit 1
fi
echo "clang-tidy: clean"
