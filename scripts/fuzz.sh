#!/usr/bin/env bash
# Runs the fuzz targets with libFuzzer for a bounded time each.
#
#   bash scripts/fuzz.sh [target|all] [seconds] [libFuzzer option]...
#
#   e.g. bash scripts/fuzz.sh fuzz_hlsl 600 -max_len=1048576
#
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), then runs each target (all of them by default,
# 60 seconds each by default) from its seed corpus in tests/fuzz/corpus/ plus
# the inputs earlier runs found (build/fuzz/corpus/<target>/, kept between
# runs, never committed). A crash, sanitizer report, leak, time-out or
# out-of-memory input is written to tests/fuzz/findings/<target>/, which ctest
# replays in the default and asan presets. Prints one line per target:
# executions, edge coverage, corpus size and findings.
#
# Settings (environment):
#   FUZZ_JOBS=<n>     parallel fuzzing processes per target (default 1;
#                     libFuzzer's -fork=n)
#   FUZZ_TIMEOUT=<s>  seconds one input may run before it is a finding (10)
#   FUZZ_RSS_MB=<mb>  memory one process may use before it is a finding (2048)
#   FUZZ_RUNS=<n>     stop a target after n executions even if its time is
#                     not over (default: no limit)
#   FUZZ_NO_BUILD=1   use the binaries already in build/fuzz
#   FUZZ_ARGS="..."   libFuzzer options for every target, split at blanks
#                     (e.g. "-max_len=1048576 -len_control=0"); options after
#                     the seconds are added after these. A later option of
#                     the same name wins over the script's own (-timeout,
#                     -rss_limit_mb, -runs...).
#
# Large seeds: tests/fuzz/seeds/large_texts.py writes texts of about 900 KB
# (too large to commit) into the build corpus of the text targets before each
# run; pass -max_len=1048576 or more for the fuzzer to read them whole.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

target="${1:-all}"
seconds="${2:-60}"
shift $(($# < 2 ? $# : 2))
extra=()
if [ -n "${FUZZ_ARGS:-}" ]; then
  read -r -a extra <<<"$FUZZ_ARGS"
fi
extra+=("$@")
for option in "${extra[@]}"; do
  if [[ "$option" != -* ]]; then
    echo "libFuzzer options start with '-': '$option'" >&2
    exit 2
  fi
done
jobs="${FUZZ_JOBS:-1}"
timeout="${FUZZ_TIMEOUT:-10}"
rss="${FUZZ_RSS_MB:-2048}"
runs="${FUZZ_RUNS:-}"

if [[ ! "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "seconds must be a positive whole number" >&2
  exit 2
fi

if [ -z "${FUZZ_NO_BUILD:-}" ]; then
  export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j"${FUZZ_BUILD_JOBS:-3}"
fi

list="build/fuzz/fuzz_targets.txt"
if [ ! -f "$list" ]; then
  echo "no $list: configure the fuzz preset first" >&2
  exit 1
fi

# name<TAB>seed corpus folder, one line per target.
names=()
declare -A seeds
while IFS=$'\t' read -r name seed; do
  [ -n "$name" ] || continue
  names+=("$name")
  seeds[$name]="$seed"
done <"$list"

if [ "$target" != "all" ]; then
  if [ -z "${seeds[$target]+set}" ]; then
    echo "unknown fuzz target '$target'; known: ${names[*]}" >&2
    exit 2
  fi
  names=("$target")
fi

summary=()
status=0
for name in "${names[@]}"; do
  binary="$root/build/fuzz/bin/$name"
  work="$root/build/fuzz/corpus/$name"
  logs="$root/build/fuzz/logs/$name"
  findings="$root/tests/fuzz/findings/$name"
  mkdir -p "$work" "$logs" "$findings"
  rm -f "$logs"/*.log "$logs"/fuzz-*.log
  before=$(find "$findings" -type f | wc -l)
  touch "$logs/fuzz.log.start"

  args=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss"
        -artifact_prefix="$findings/" -print_final_stats=1)
  dict="$root/tests/fuzz/dicts/$name.dict"
  [ -f "$dict" ] && args+=(-dict="$dict")
  [ -n "$runs" ] && args+=(-runs="$runs")
  args+=("${extra[@]}")
  python3 "$root/tests/fuzz/seeds/large_texts.py" "$name" "$work"

  echo "== $name: $seconds s, $jobs process(es)"
  # Fork mode: the fuzzing runs in child processes, and a finding is written
  # out and fuzzing goes on, so one run reports every kind of finding.
  (cd "$logs" && "$binary" "${args[@]}" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 "$work" "${seeds[$name]}" >fuzz.log 2>&1) || true

  # The last status line holds the executions so far and the edge coverage.
  status_line=$(grep -E '^#[0-9]+: cov: ' "$logs/fuzz.log" | tail -1)
  execs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$status_line")
  cov=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' <<<"$status_line")
  after=$(find "$findings" -type f | wc -l)
  corpus=$(find "$work" -type f | wc -l)
  new=$((after - before))
  line=$(printf '%-22s execs %11s  cov %6s  corpus %6s  new findings %s' \
         "$name" "${execs:-0}" "${cov:-?}" "$corpus" "$new")
  echo "$line"
  summary+=("$line")
  if [ "$new" -gt 0 ]; then
    status=1
    find "$findings" -type f -newer "$logs/fuzz.log.start" -printf '    %f\n' | sort | head -20 || true
  fi
done

echo
echo "== summary ($seconds s per target, $jobs process(es) each; logs in build/fuzz/logs/)"
printf '%s\n' "${summary[@]}"
exit $status
