#!/usr/bin/env bash
# Builds the text builders natively with clang and libFuzzer, replays the kept regression
# inputs, then fuzzes each builder against its independent decoder for a bounded time.
#   fuzz.sh [SECONDS]   (default 20 for each fuzzer; they run side by side)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
seconds=${1:-20}

bash "$KX_ROOT/scripts/setup.sh"
out=$KX_BUILD/fuzz
CXX=clang++-14 cmake -S "$KX_ROOT/fuzz" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "$(nproc)" >/dev/null

targets=(json js powershell command_line)
status=0
for target in "${targets[@]}"; do
  regressions=$KX_ROOT/fuzz/regressions/$target
  if [ -d "$regressions" ]; then
    if "$out/fuzz_$target" "$regressions"/* >"$out/$target.regressions.log" 2>&1; then
      echo "fuzz_$target: $(ls "$regressions" | wc -l) kept input(s) pass"
    else
      echo "fuzz_$target: a kept input fails again:"; cat "$out/$target.regressions.log"; status=1
    fi
  fi
done

for target in "${targets[@]}"; do
  corpus=$out/corpus_$target
  mkdir -p "$corpus" "$out/findings_$target"
  "$out/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$out/findings_$target/" "$corpus" >"$out/$target.log" 2>&1 &
done
wait || true

for target in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$target.log" | grep -o '[0-9]*$' || echo 0)
  findings=$(ls "$out/findings_$target" | wc -l)
  echo "fuzz_$target: ${runs:-0} executions in ${seconds} s, $findings finding(s)"
  if [ "$findings" -ne 0 ]; then
    grep -h 'FINDING\|ERROR' "$out/$target.log" | head -5
    echo "  kept in $out/findings_$target; copy it to fuzz/regressions/$target/ once mended"
    status=1
  fi
done
exit $status
