#!/bin/sh
# SPDX-License-Identifier: MIT
# The tests that the last ctest run in a build directory skipped, one line
# each with its reason, which ctest itself shows only with -V: read from
# that run's log. Usage: tests/support/skip-reasons.sh [BUILD-DIR] (build/default).
log=${1:-build/default}/Testing/Temporary/LastTest.log
if [ ! -r "$log" ]; then
  echo "skip-reasons.sh: no test log at $log (run the tests first)" >&2
  exit 1
fi
# Each test's output comes between "N/M Test: NAME" and its pass reason.
# GoogleTest writes "FILE:LINE: Skipped" and then the reason; memcheck.sh
# writes its reason on its "[  SKIPPED ]" line. Sorted by name, as ctest -j
# logs the tests in the order they end.
skipped=$(awk '
  /^[0-9]+\/[0-9]+ Test: / {
    name = $0
    sub(/^[0-9]+\/[0-9]+ Test: /, "", name)
    reason = ""
    marker = 0
    next
  }
  marker {
    reason = $0
    marker = 0
    next
  }
  /: Skipped$/ && reason == "" { marker = 1; next }
  /^\[  SKIPPED \] / && reason == "" {
    reason = $0
    sub(/^\[  SKIPPED \] /, "", reason)
    next
  }
  /^Skip regular expression found in output/ {
    print name ": " (reason == "" ? "(no reason given)" : reason)
  }
' "$log" | LC_ALL=C sort)
if [ -z "$skipped" ]; then
  echo "No test was skipped."
else
  printf '%s skipped, each with its reason:\n' "$(printf '%s\n' "$skipped" | wc -l)"
  printf '%s\n' "$skipped" | sed 's/^/  /'
fi
