#!/usr/bin/env bash
# Frame-time benchmark of the demo against the same GL calls replayed raw.
# Usage: scripts/bench.sh [THREADS...]   (default: 8 2)
#        LF_BENCH_ROUNDS=N (default 3) rounds of demo run and replay per count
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
# threads), in rounds that alternate demo run and replay so that both meet
# the same load; the medians are taken over the frames of every round.
# Goal: every ratio at most 1.3.
#
# Each round also replays the trace once without --pframe-times and prints
# both replays' totals: the per-call profiling behind the stamps is not free,
# and a raw time it inflates makes the ratio look better than it is.
#
# Whole-replay figures, free of that profiling: the trace cut after the last
# frame of each scene's window and after the frame before it (`apitrace
# trim`), both replayed with --benchmark alone; the difference of their totals
# is the raw time of the window's 60 frames, printed per scene beside the
# demo's time for the same frames (its mean, as the difference is a sum).
# The frames that load scenes 2 and 3 (100 and 200): the demo's time against
# the profiled replay's stamp, and against that stamp less the frame's share
# of the profiling (its GL calls times the per-call cost, which is the two
# whole replays' difference over the trace's calls). A difference of whole
# replays cut at n and n - 1 frames would be free of the profiling, but one
# frame's worth of it drowns in the noise of the two totals.
# From the trace itself (`apitrace dump`), per scene: the GL calls and the
# bytes of buffer data sent per frame (means over the same frames).
#
# Files go to out/bench/: demo_times_T_R.txt, raw_times_T_R.txt (frame,
# microseconds), demo.trace, the logs and summary.txt. Exit 0 when every run
# worked (whatever the ratios), 1 otherwise.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

threads=("$@")
if [[ ${#threads[@]} -eq 0 ]]; then
  threads=(8 2)
fi
rounds="${LF_BENCH_ROUNDS:-3}"
for t in "${threads[@]}" "$rounds"; do
  if ! [[ "$t" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: [LF_BENCH_ROUNDS=N] scripts/bench.sh [THREADS...]" >&2
    exit 2
  fi
done

bash scripts/setup.sh
out="$repo/out/bench"
rm -rf "$out"
mkdir -p "$out"

# Every run uses run.sh's headless settings; its log is kept per run.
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
# The frames are measured at 1024 x 768, the shipped configuration's window:
# the dumped frame's PNG header says what the run drew.
size=$(python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' \
  "$repo/out/frames/frame_90.png")
if [[ "$size" != "1024x768" ]]; then
  echo "bench: the run drew $size frames, not 1024x768 (see build/default/bin/tallowpane_config.lua)" >&2
  exit 1
fi

# The trace cut after frame n (the first n frames) for the whole-replay
# figures: n = the frame before each scene's window and its last frame.
cuts=(30 90 130 190 230 290)
for n in "${cuts[@]}"; do
  apitrace trim --frames="0-$((n - 1))" -o "$out/first_$n.trace" "$trace" >/dev/null 2>&1 || {
    echo "bench: apitrace trim failed for the first $n frames" >&2
    exit 1
  }
done

echo "bench: counting GL calls and buffer bytes per frame ..."
apitrace dump --color=never "$trace" 2>/dev/null | python3 -c '
import re, sys
# One line per frame: frame number (1-based), GL calls, bytes of buffer data.
upload = re.compile(r"gl(?:Named)?Buffer(?:Sub)?Data\w*\(.*size = (\d+)")
frame, calls, data = 1, 0, 0
for line in sys.stdin:
    if not line[:1].isdigit():
        continue
    if "SwapBuffers(" in line:
        print(frame, calls, data)
        frame, calls, data = frame + 1, 0, 0
        continue
    if " gl" not in line:
        continue
    calls += 1
    m = upload.search(line)
    if m and "blob(" in line:
        data += int(m.group(1))
' >"$out/calls_per_frame.txt"

summary="$out/summary.txt"
for ((round = 1; round <= rounds; round++)); do
  for t in "${threads[@]}"; do
    echo "bench: round $round of $rounds, demo run, LP_NUM_THREADS=$t ..."
    tag="${t}_$round"
    LP_NUM_THREADS=$t LF_FRAME_TIMES="$out/demo_times_$tag.txt" bash scripts/run.sh --headless \
      >"$out/demo_run_$tag.txt" 2>&1 || {
      echo "bench: the demo run failed (see $out/demo_run_$tag.txt)" >&2
      exit 1
    }
    keep_run "demo_run_$tag"

    echo "bench: round $round of $rounds, raw replay, LP_NUM_THREADS=$t ..."
    replay="$out/replay_$tag.txt"
    LP_NUM_THREADS=$t WAFFLE_PLATFORM=surfaceless_egl \
      eglretrace --headless --benchmark --pframe-times "$trace" >"$replay" 2>"$out/replay_$tag.err" || {
      echo "bench: the replay failed (see $out/replay_$tag.err)" >&2
      exit 1
    }
    # Raw time of frame n: its rendering_finished stamp minus frame n-1's (ns).
    awk '/^rendering_finished/ { n++; if (n > 1) printf "%d %d\n", n, ($2 - last) / 1000; last = $2 }' \
      "$replay" >"$out/raw_times_$tag.txt"
    grep '^Rendered' "$replay" >"$out/replay_total_$tag.txt" || true
    rm -f "$replay" # the per-call lines are large; the stamps are kept above
    # The same replay without per-call profiling: its total shows what the
    # profiling itself costs (reported, not used in the ratios).
    LP_NUM_THREADS=$t WAFFLE_PLATFORM=surfaceless_egl eglretrace --headless --benchmark "$trace" 2>/dev/null |
      grep '^Rendered' >"$out/replay_plain_total_$tag.txt" || true
    for n in "${cuts[@]}"; do
      LP_NUM_THREADS=$t WAFFLE_PLATFORM=surfaceless_egl eglretrace --headless --benchmark "$out/first_$n.trace" \
        2>/dev/null | grep '^Rendered' >"$out/replay_first_${n}_$tag.txt" || true
    done
  done
done

python3 - "$out" "$rounds" "${threads[@]}" >"$summary" <<'PY'
import statistics
import sys

out, rounds, threads = sys.argv[1], int(sys.argv[2]), sys.argv[3:]


def read(path):
    times = {}
    with open(path) as f:
        for line in f:
            frame, micros = line.split()
            times[int(frame)] = int(micros)
    return times


for t in threads:
    runs = []
    for r in range(1, rounds + 1):
        demo = read("%s/demo_times_%s_%d.txt" % (out, t, r))
        raw = read("%s/raw_times_%s_%d.txt" % (out, t, r))
        if max(demo) != max(raw):
            sys.exit("bench: the demo ran %d frames but the replay %d" % (max(demo), max(raw)))
        runs.append((demo, raw))
    for scene in range(3):
        frames = range(100 * scene + 31, 100 * scene + 91)
        for demo, raw in runs:
            missing = [n for n in frames if n not in demo or n not in raw]
            if missing:
                sys.exit("bench: frame %d has no time" % missing[0])
        # Medians over the scene's frames of every round; each round's own
        # ratio shows the spread.
        d = statistics.median(demo[n] for demo, _ in runs for n in frames) / 1000.0
        r = statistics.median(raw[n] for _, raw in runs for n in frames) / 1000.0
        each = [statistics.median(demo[n] for n in frames) / statistics.median(raw[n] for n in frames)
                for demo, raw in runs]
        spread = "" if rounds == 1 else ", rounds %.3f-%.3f" % (min(each), max(each))
        print("LP_NUM_THREADS=%s scene %d (frames %d-%d): demo %.2f ms, raw %.2f ms, ratio %.3f%s%s"
              % (t, scene + 1, frames[0], frames[-1], d, r, d / r, spread,
                 "" if d / r <= 1.3 else "  (goal 1.3)"))

    def total(kind, r):
        # "Rendered 300 frames in 9.8 secs, ..."
        try:
            with open("%s/%s_%s_%d.txt" % (out, kind, t, r)) as f:
                return float(f.read().split()[4])
        except (OSError, IndexError, ValueError):
            return None

    # Whole replays of the first n frames: a scene window's raw time is the
    # difference of two of them (no per-call profiling in either).
    for scene in range(3):
        first, last = 100 * scene + 31, 100 * scene + 90
        raws = []
        for r in range(1, rounds + 1):
            a, b = total("replay_first_%d" % (first - 1), r), total("replay_first_%d" % last, r)
            if a is not None and b is not None:
                raws.append((b - a) * 1000.0 / (last - first + 1))
        if raws:
            demo_mean = statistics.mean(demo[n] for demo, _ in runs for n in range(first, last + 1)) / 1000.0
            raw_mean = statistics.median(raws)
            print("LP_NUM_THREADS=%s scene %d whole replay: demo mean %.2f ms, raw mean %.2f ms, ratio %.3f"
                  % (t, scene + 1, demo_mean, raw_mean, demo_mean / raw_mean))

    profiled = [x for x in (total("replay_total", r) for r in range(1, rounds + 1)) if x]
    plain = [x for x in (total("replay_plain_total", r) for r in range(1, rounds + 1)) if x]
    calls = {}
    with open("%s/calls_per_frame.txt" % out) as f:
        for line in f:
            frame, count, _ = map(int, line.split())
            calls[frame] = count
    per_call = None
    if profiled and plain and calls:
        per_call = (statistics.median(profiled) - statistics.median(plain)) / sum(calls.values())

    # The frame that loads scenes 2 and 3 ("Next scene" at frames 100 and
    # 200), medians of the rounds.
    for scene, n in ((2, 100), (3, 200)):
        d = statistics.median(demo[n] for demo, _ in runs if n in demo) / 1000.0
        r = statistics.median(raw[n] for _, raw in runs if n in raw) / 1000.0
        line = "LP_NUM_THREADS=%s scene %d load frame (%d): demo %.1f ms, raw %.1f ms, ratio %.2f" % (
            t, scene, n, d, r, d / r)
        if per_call is not None and n in calls:
            bare = r - calls[n] * per_call * 1000.0
            if bare > 0:
                line += "; raw less its profiling (%d calls) %.1f ms, ratio %.2f" % (calls[n], bare, d / bare)
        print(line)

    if profiled and plain:
        print("LP_NUM_THREADS=%s whole replay: %.2f s with --pframe-times, %.2f s without (medians of %d rounds)"
              % (t, statistics.median(profiled), statistics.median(plain), rounds))
PY
python3 - "$out/calls_per_frame.txt" >>"$summary" <<'PY'
import sys

rows = {}
with open(sys.argv[1]) as f:
    for line in f:
        frame, calls, data = map(int, line.split())
        rows[frame] = (calls, data)
for scene in range(3):
    frames = [n for n in range(100 * scene + 31, 100 * scene + 91) if n in rows]
    if frames:
        calls = sum(rows[n][0] for n in frames) / len(frames)
        data = sum(rows[n][1] for n in frames) / len(frames)
        print("scene %d (frames %d-%d): %.0f GL calls a frame, %.1f KB of buffer data a frame"
              % (scene + 1, frames[0], frames[-1], calls, data / 1000.0))
PY
echo "bench: load average $(cut -d' ' -f1-3 /proc/loadavg)" >>"$summary"
cat "$summary"
