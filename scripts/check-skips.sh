#!/usr/bin/env bash
# Fails when a CTest run left tests unrun: a test that skips because its peer (the
# keyring, git, a terminal) is missing would otherwise count as passed, and the
# suite would prove nothing about that peer. Reads the JUnit file of the run
# (ctest --output-junit), where every test that did not run has a status other
# than "run".
#
# One kind of skip is not a missing peer: the tests that become a user id without
# an entry need the superuser. They are let through only when the suite itself did
# not run as the superuser, and are named so that nobody mistakes them for passes.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 JUNIT-FILE" >&2
  exit 2
fi

# One line per test that did not run: its status, its name, and whether its output
# says it needs the superuser. Test names hold no quotes (CTest would escape them).
report=$(awk '
  function flush() {
    if (name != "" && (status == "notrun" || status == "disabled")) print status "\t" name "\t" (root ? "root" : "-")
    name = ""; status = ""; root = 0
  }
  /<testcase / {
    flush()
    n = $0; sub(/.*<testcase name="/, "", n); sub(/".*/, "", n); name = n
    s = $0; sub(/.*status="/, "", s); sub(/".*/, "", s); status = s
    next
  }
  /only the superuser/ { root = 1 }
  END { flush() }
' "$1")

failed=0
allowed=0
while IFS=$'\t' read -r status name root; do
  [ -n "$name" ] || continue
  if [ "$root" = root ] && [ "$(id -u)" -ne 0 ]; then
    echo "not run here (needs the superuser): $name" >&2
    allowed=$((allowed + 1))
    continue
  fi
  echo "did not run ($status): $name" >&2
  failed=$((failed + 1))
done <<<"$report"

if [ "$failed" -ne 0 ]; then
  echo "$failed test(s) did not run; a skipped test proves nothing. Install what they need (bash scripts/install-deps.sh --test)." >&2
  exit 1
fi
if [ "$allowed" -ne 0 ]; then
  echo "$allowed test(s) need the superuser and did not run as an ordinary user." >&2
fi
