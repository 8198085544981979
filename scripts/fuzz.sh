#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (FUZZ_SECONDS, 20 by
# default), all of them at once. A crash, leak or sanitizer report fails the script.
#   bash scripts/fuzz.sh [build|run|all]   (all by default)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
what=${1:-all}

if [[ $what == build || $what == all ]]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(nproc)" --target fuzzers
fi
[[ $what == run || $what == all ]] || exit 0

shopt -s nullglob
targets=(build-fuzz/fuzzers/*)
((${#targets[@]})) || { echo "fuzz.sh: no fuzz target built" >&2; exit 1; }
# Each target runs for a fixed time, so running them side by side costs the time of one.
pids=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=tests/fuzz/seeds/$name
  [[ -d $seeds ]] || seeds=""
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" $seeds \
    >"build-fuzz/$name.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    name=$(basename "${targets[$i]}")
    echo "fuzz.sh: $name failed; the end of build-fuzz/$name.log:" >&2
    tail -50 "build-fuzz/$name.log" >&2
    failed=1
  fi
done
((failed == 0)) || exit 1
echo "fuzzing: ${#targets[@]} targets ran clean"
