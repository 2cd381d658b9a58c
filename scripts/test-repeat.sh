#!/usr/bin/env bash
# Runs the README's test command (scripts/test-all.sh) N times in a row on one build and
# prints which tests failed in which round, to find tests that fail only now and then.
# The first round installs and builds as the command does; the later ones run the tests
# of that same build. Each round's whole output is kept in build/test-repeat/.
#
#   bash scripts/test-repeat.sh 5
set -uo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-}"
if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/test-repeat.sh N   (N rounds of the whole suite, N >= 1)" >&2
  exit 2
fi

logs="$PWD/build/test-repeat"
declare -A failedIn=()
anyFailed=0
for ((round = 1; round <= rounds; round++)); do
  mode=()
  [ "$round" -gt 1 ] && mode=(--tests-only)
  log="$logs/round-$round.log"
  mkdir -p "$logs"
  started=$SECONDS
  bash scripts/test-all.sh "${mode[@]}" > "$log" 2>&1
  code=$?
  took=$((SECONDS - started))
  # ctest lists each failed test as "  253 - Name (Failed)" after this line.
  failed="$(sed -n '/^The following tests FAILED:/,$p' "$log" |
    sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (\([^()]*\))$/\1 (\2)/p')"
  summary="$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)"
  if [ "$code" -eq 0 ]; then
    echo "round $round of $rounds: $took s, ${summary:-passed}"
  else
    anyFailed=1
    echo "round $round of $rounds: $took s, ${summary:-the command failed with $code before the tests ended (see $log)}"
    while IFS= read -r test; do
      [ -n "$test" ] || continue
      echo "  failed: $test"
      failedIn["$test"]+=" $round"
    done <<< "$failed"
  fi
done

echo
if [ "$anyFailed" -eq 0 ]; then
  echo "No failure in $rounds rounds."
else
  echo "Failures over $rounds rounds (logs in $logs):"
  for test in "${!failedIn[@]}"; do echo "  $test: round${failedIn[$test]}"; done | sort
fi
exit "$anyFailed"
