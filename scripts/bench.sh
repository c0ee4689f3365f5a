#!/usr/bin/env bash
# Frame-time benchmark of the demo against the same GL calls replayed raw.
# Usage: scripts/bench.sh [THREADS...]   (default: 8 2)
#
# The headless run of scripts/run.sh (1024 x 768, 300 frames, "Next scene"
# at frames 100 and 200) is made twice:
#  - once with LF_FRAME_TIMES, giving the demo's own frame times;
#  - once under `apitrace trace --api egl`. The trace is replayed by
#    `eglretrace --headless --benchmark --pframe-times` on a surfaceless EGL
#    display: the same GL calls with the same buffers and programs, and
#    nothing of the engine, the device layer or the stand-in. The gaps between
#    its per-frame "rendering_finished" stamps are the raw frame times.
# Per scene, the ratio is the median demo frame time over its 31st to 90th
# frames (run frames 31-90, 131-190, 231-290: after its shaders compiled)
# divided by the median raw time of the same frames. The demo run and the
# replay are made with each LP_NUM_THREADS value in turn (llvmpipe's
# threads). Goal: every ratio at most 1.3.
#
# Files go to out/bench/: demo_times_T.txt, raw_times_T.txt, demo.trace and
# the logs. Exit 0 when every run worked (whatever the ratios), 1 otherwise.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

threads=("$@")
if [[ ${#threads[@]} -eq 0 ]]; then
  threads=(8 2)
fi
for t in "${threads[@]}"; do
  if ! [[ "$t" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/bench.sh [THREADS...]" >&2
    exit 2
  fi
done

bash scripts/setup.sh
out="$repo/out/bench"
rm -rf "$out"
mkdir -p "$out"

# Both runs use run.sh's headless settings; its log and frames are kept per run.
keep_run() {
  cp "$repo/out/run.log" "$out/$1.log"
}

trace="$out/demo.trace"
echo "bench: traced run (apitrace) ..."
# run.sh configures and builds first; the trace wrapper only records the
# processes that make EGL calls, which is the demo alone.
apitrace trace --api egl -o "$trace" bash scripts/run.sh --headless >"$out/trace_run.txt" 2>&1 || {
  echo "bench: the traced run failed (see $out/trace_run.txt)" >&2
  exit 1
}
keep_run traced_run
if [[ ! -s "$trace" ]]; then
  echo "bench: no trace was written" >&2
  exit 1
fi

summary="$out/summary.txt"
: >"$summary"
for t in "${threads[@]}"; do
  echo "bench: demo run, LP_NUM_THREADS=$t ..."
  demo_times="$out/demo_times_$t.txt"
  LP_NUM_THREADS=$t LF_FRAME_TIMES="$demo_times" bash scripts/run.sh --headless >"$out/demo_run_$t.txt" 2>&1 || {
    echo "bench: the demo run failed (see $out/demo_run_$t.txt)" >&2
    exit 1
  }
  keep_run "demo_run_$t"

  echo "bench: raw replay, LP_NUM_THREADS=$t ..."
  replay="$out/replay_$t.txt"
  LP_NUM_THREADS=$t WAFFLE_PLATFORM=surfaceless_egl \
    eglretrace --headless --benchmark --pframe-times "$trace" >"$replay" 2>"$out/replay_$t.err" || {
    echo "bench: the replay failed (see $out/replay_$t.err)" >&2
    exit 1
  }
  # Raw time of frame n: its rendering_finished stamp minus frame n-1's (ns).
  awk '/^rendering_finished/ { n++; if (n > 1) printf "%d %d\n", n, ($2 - last) / 1000; last = $2 }' \
    "$replay" >"$out/raw_times_$t.txt"

  python3 - "$t" "$demo_times" "$out/raw_times_$t.txt" >>"$summary" <<'PY'
import statistics
import sys

threads, demo_path, raw_path = sys.argv[1], sys.argv[2], sys.argv[3]


def read(path):
    times = {}
    with open(path) as f:
        for line in f:
            frame, micros = line.split()
            times[int(frame)] = int(micros)
    return times


demo, raw = read(demo_path), read(raw_path)
if max(demo) != max(raw):
    sys.exit("bench: the demo ran %d frames but the replay %d" % (max(demo), max(raw)))
for scene in range(3):
    frames = range(100 * scene + 31, 100 * scene + 91)
    missing = [n for n in frames if n not in demo or n not in raw]
    if missing:
        sys.exit("bench: frame %d has no time" % missing[0])
    d = statistics.median(demo[n] for n in frames) / 1000.0
    r = statistics.median(raw[n] for n in frames) / 1000.0
    print("LP_NUM_THREADS=%s scene %d (frames %d-%d): demo %.2f ms, raw %.2f ms, ratio %.3f%s"
          % (threads, scene + 1, frames[0], frames[-1], d, r, d / r, "" if d / r <= 1.3 else "  (goal 1.3)"))
PY
done
cat "$summary"
