#!/usr/bin/env bash
# Prints each skipped test of a ctest run with the reason it gave, from the JUnit file
# that ctest --output-junit wrote; prints nothing when none was skipped.
#
#   skip-reasons.sh JUNIT_FILE
#
# The reason is what a GoogleTest skip wrote after its "file:line: Skipped" line, or
# what a script wrote after "Skipped: ", else the last line of the test's output
# (ctest keeps only the start of a long output).
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 JUNIT_FILE" >&2
  exit 2
fi
[[ -f $1 ]] || exit 0

awk '
  function unescaped(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  function note(text) { reason = reason (reason == "" ? "" : " ") text }
  /<testcase / {
    name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    skipped = 0; inside = 0; quoting = 0; marked = 0; reason = ""; last = ""
  }
  /<skipped / { skipped = 1 }
  {
    line = $0
    if (sub(/.*<system-out>/, "", line)) inside = 1
  }
  inside {
    ended = sub(/<\/system-out>.*/, "", line)
    line = unescaped(line)
    if (line ~ /^\[  SKIPPED \]/) quoting = 0
    else if (quoting) note(line)
    else if (line ~ /: Skipped$/ && reason == "") quoting = marked = 1
    else if (line ~ /^Skipped: / && reason == "") { sub(/^Skipped: /, "", line); note(line) }
    if (line != "") last = line
    if (ended) inside = 0
  }
  /<\/testcase>/ && skipped {
    if (reason == "") reason = marked ? "(no reason given)" : last == "" ? "(no output)" : last
    if (!count++) print "Skipped, and why:"
    print "  " unescaped(name) ": " reason
  }
' "$1"
