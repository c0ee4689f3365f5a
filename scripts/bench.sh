#!/usr/bin/env bash
# Frame-time benchmark of the demo against the same GL calls replayed raw.
# Usage: scripts/bench.sh [THREADS...]   (default: 8 2)
#        LF_BENCH_ROUNDS=N (default 3) rounds of demo run and replay per count
#        LF_BENCH_BASE_BIN=dir  also run the demo of that build's bin folder
#                               (another commit's build/default/bin) each round
#
# The headless run of scripts/run.sh (1024 x 768, 300 frames, "Next scene"
# at frames 100 and 200) is made under `apitrace trace --api egl` once (with
# run.sh's frame dumps: frame 90's PNG says the size the frames are drawn
# at). Then, per LP_NUM_THREADS value (llvmpipe's threads) and round:
#  - the demo run with LF_FRAME_TIMES, run.sh's settings but no frame dumps
#    (LF_RUN_NO_DUMPS: the run users make; writing a PNG takes time, and the
#    freed image changes how the heap keeps memory for the rest of the run):
#    after each swap the demo waits for the frame's GL work (glFinish), takes
#    a time stamp and logs the gap since the previous one, and the minor page
#    faults the process took in it;
#  - the replay of the trace by `eglretrace --headless --benchmark` on a
#    surfaceless EGL display, with bench_frame_times.so preloaded (built here
#    from scripts/bench_frame_times.c): it hooks the replay's swap and times
#    each frame the same way (swap, glFinish, stamp). The same GL calls with
#    the same buffers and programs, and nothing of the engine, the device
#    layer or the stand-in: the floor the demo's frames are measured against;
#  - with LF_BENCH_BASE_BIN, that build's demo run the same way.
# The order of demo and replay swaps every round, so that both meet the same
# load. One replay before the timed rounds warms the caches (files, Mesa's
# shader cache) and checks that the hook sees every frame. Every timed process
# has its peak resident memory and its minor page faults taken (the maximum
# RSS and the sum of ru_minflt of the waited-for processes).
#
# Per scene, a round's ratio is the median demo frame time over the scene's
# 31st to 90th frames (run frames 31-90, 131-190, 231-290: after its shaders
# compiled) divided by the median raw time of the same frames; the ratio
# printed is the median of the rounds' ratios, beside their range, the
# medians of the times over the frames of every round, and the demo's minor
# page faults per frame (mean over the same frames, median over the rounds).
# The frames that load scenes 2 and 3 (100 and 200) are compared alike.
# Goals: steady frames at most 1.05 x the replay and 1.02 x the base build,
# load frames at most 1.3 x the replay, peak RSS at most 1.2 x the replay's,
# at most 20 minor faults per steady frame. The base build's frame log may
# lack the faults column (older builds): for it, as for the replay, the
# whole run's faults are printed.
#
# Where a load frame's raw time goes: one more replay with --pcpu (per-call
# CPU times; the profiling slows the replay, so it is used for nothing but
# this) lists the calls that took most of frames 100 and 200.
# From the trace itself (`apitrace dump`), per scene: the GL calls and the
# bytes of buffer data sent per frame (means over the same frames), and the
# same for the load frames.
#
# Files go to out/bench/: demo_times_T_R.txt (frame, microseconds, minor
# faults), raw_times_T_R.txt, base_times_T_R.txt (frame, microseconds[,
# faults]), rss_*.txt (kB), faults_*.txt (whole run), demo.trace, the
# logs and summary.txt. Exit 0 when every run worked (whatever the ratios), 1
# otherwise.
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
    echo "usage: [LF_BENCH_ROUNDS=N] [LF_BENCH_BASE_BIN=dir] scripts/bench.sh [THREADS...]" >&2
    exit 2
  fi
done
base_bin="${LF_BENCH_BASE_BIN:-}"
if [[ -n "$base_bin" && ! -x "$base_bin/lumenfold_demo" ]]; then
  echo "bench: no lumenfold_demo in $base_bin" >&2
  exit 2
fi

bash scripts/setup.sh
out="$repo/out/bench"
rm -rf "$out"
mkdir -p "$out"
load_start="$(cut -d' ' -f1-3 /proc/loadavg)"

preload="$out/bench_frame_times.so"
cc -O2 -shared -fPIC -o "$preload" scripts/bench_frame_times.c -ldl

# Runs a command with its output to $1 and writes the peak RSS (kB) of the
# processes it waited for to $2, their minor page faults to the file of the
# same name with faults_ for rss_.
measured() {
  local log="$1" rss="$2"
  shift 2
  python3 -c '
import os, resource, subprocess, sys
with open(sys.argv[1], "w") as log:
    code = subprocess.call(sys.argv[3:], stdout=log, stderr=subprocess.STDOUT)
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(sys.argv[2], "w") as f:
    print(usage.ru_maxrss, file=f)
folder, name = os.path.split(sys.argv[2])
with open(os.path.join(folder, name.replace("rss_", "faults_", 1)), "w") as f:
    print(usage.ru_minflt, file=f)
sys.exit(code)
' "$log" "$rss" "$@"
}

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

# The replay: LP_NUM_THREADS=$1, frame times to $2, output to $3, peak RSS
# to $4.
replay() {
  measured "$3" "$4" env LP_NUM_THREADS="$1" WAFFLE_PLATFORM=surfaceless_egl BENCH_FRAME_TIMES="$2" \
    LD_PRELOAD="$preload" eglretrace --headless --benchmark "$trace"
}
# A demo run without frame dumps: bin folder $1 (empty: this build's),
# LP_NUM_THREADS=$2, frame times to $3, output to $4, peak RSS to $5.
demo_run() {
  measured "$4" "$5" env LF_RUN_NO_BUILD=1 LF_RUN_NO_DUMPS=1 LF_RUN_BIN="${1:-$repo/build/default/bin}" \
    LP_NUM_THREADS="$2" LF_FRAME_TIMES="$3" bash scripts/run.sh --headless
}

echo "bench: warm-up replay ..."
replay "${threads[0]}" "$out/warmup_times.txt" "$out/warmup.txt" "$out/rss_warmup.txt" || {
  echo "bench: the replay failed (see $out/warmup.txt)" >&2
  exit 1
}
frames=$(wc -l <"$out/calls_per_frame.txt")
if [[ "$(wc -l <"$out/warmup_times.txt")" -ne "$frames" ]]; then
  echo "bench: the replay timed $(wc -l <"$out/warmup_times.txt") frames, the trace has $frames" >&2
  exit 1
fi

for ((round = 1; round <= rounds; round++)); do
  for t in "${threads[@]}"; do
    tag="${t}_$round"
    runs=(demo replay)
    [[ -n "$base_bin" ]] && runs+=(base)
    if ((round % 2 == 0)); then
      runs=("${runs[@]:1}" "${runs[0]}")
    fi
    for what in "${runs[@]}"; do
      echo "bench: round $round of $rounds, $what, LP_NUM_THREADS=$t ..."
      case "$what" in
        demo)
          demo_run "" "$t" "$out/demo_times_$tag.txt" "$out/demo_run_$tag.txt" "$out/rss_demo_$tag.txt" || {
            echo "bench: the demo run failed (see $out/demo_run_$tag.txt)" >&2
            exit 1
          }
          keep_run "demo_run_$tag"
          ;;
        base)
          demo_run "$base_bin" "$t" "$out/base_times_$tag.txt" "$out/base_run_$tag.txt" "$out/rss_base_$tag.txt" || {
            echo "bench: the base demo run failed (see $out/base_run_$tag.txt)" >&2
            exit 1
          }
          keep_run "base_run_$tag"
          ;;
        replay)
          replay "$t" "$out/raw_times_$tag.txt" "$out/replay_$tag.txt" "$out/rss_replay_$tag.txt" || {
            echo "bench: the replay failed (see $out/replay_$tag.txt)" >&2
            exit 1
          }
          ;;
      esac
    done
  done
done

echo "bench: profiled replay of the load frames ..."
LP_NUM_THREADS=${threads[0]} WAFFLE_PLATFORM=surfaceless_egl \
  eglretrace --headless --benchmark --pcpu "$trace" 2>/dev/null | python3 -c '
import collections, sys
# "call <no> <gpu start> <gpu dur> <cpu start> <cpu dur> ... <name>" per call,
# "frame_end" after each frame; the 8 calls that took longest in frames 100
# and 200, summed by name.
want, frame, spent = (100, 200), 1, collections.defaultdict(lambda: collections.Counter())
count = collections.defaultdict(lambda: collections.Counter())
for line in sys.stdin:
    if line.startswith("frame_end"):
        frame += 1
    elif line.startswith("call ") and frame in want:
        f = line.split()
        spent[frame][f[-1]] += int(f[5])
        count[frame][f[-1]] += 1
for n in want:
    total = sum(spent[n].values())
    top = ", ".join("%s %d x %.1f ms" % (name, count[n][name], ns / 1e6) for name, ns in spent[n].most_common(8))
    print("profiled replay, frame %d: calls %.1f ms of CPU; most: %s" % (n, total / 1e6, top))
' >"$out/load_frame_calls.txt" || true

summary="$out/summary.txt"
python3 - "$out" "$rounds" "$base_bin" "${threads[@]}" >"$summary" <<'PY'
import statistics
import sys

out, rounds, base, threads = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]


def read(path):
    # frame -> (microseconds, minor faults or None when the log has no column)
    times = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            times[int(fields[0])] = (int(fields[1]), int(fields[2]) if len(fields) > 2 else None)
    return times


def whole(what, kind, t, r):
    with open("%s/%s_%s_%s_%d.txt" % (out, what, kind, t, r)) as f:
        return int(f.read())


kinds = ["demo"] + (["base"] if base else [])
for t in threads:
    runs = []
    for r in range(1, rounds + 1):
        raw = read("%s/raw_times_%s_%d.txt" % (out, t, r))
        each = {k: read("%s/%s_times_%s_%d.txt" % (out, k, t, r)) for k in kinds}
        for k, times in each.items():
            if max(times) != max(raw):
                sys.exit("bench: the %s ran %d frames but the replay %d" % (k, max(times), max(raw)))
        each["raw"] = raw
        runs.append(each)

    def time(kind, frames):
        # Median over the frames of every round, ms.
        return statistics.median(run[kind][n][0] for run in runs for n in frames) / 1000.0

    def ratio(kind, over, frames):
        # Median of the rounds' ratios, and their range.
        each = [statistics.median(run[kind][n][0] for n in frames) / statistics.median(run[over][n][0] for n in frames)
                for run in runs]
        spread = "" if rounds == 1 else " (rounds %.3f-%.3f)" % (min(each), max(each))
        return statistics.median(each), spread

    def goal(value, limit):
        return "" if value <= limit else "  (goal %g)" % limit

    def faults(kind, frames, limit=None):
        # Minor faults per frame: mean over the frames, median over the rounds.
        if any(run[kind][n][1] is None for run in runs for n in frames):
            return ""
        f = statistics.median(sum(run[kind][n][1] for n in frames) / len(frames) for run in runs)
        return ", %.1f faults a frame%s" % (f, "" if limit is None else goal(f, limit))

    for scene in range(3):
        frames = range(100 * scene + 31, 100 * scene + 91)
        for run in runs:
            for k, times in run.items():
                if any(n not in times for n in frames):
                    sys.exit("bench: a frame of scene %d has no time" % (scene + 1))
        d, r = time("demo", frames), time("raw", frames)
        q, spread = ratio("demo", "raw", frames)
        print("LP_NUM_THREADS=%s scene %d (frames %d-%d): demo %.2f ms%s, raw %.2f ms, ratio %.3f%s%s"
              % (t, scene + 1, frames[0], frames[-1], d, faults("demo", frames, 20), r, q, spread, goal(q, 1.05)))
        if base:
            b = time("base", frames)
            q, spread = ratio("demo", "base", frames)
            print("LP_NUM_THREADS=%s scene %d (frames %d-%d): base %.2f ms%s, demo against base %.3f%s%s"
                  % (t, scene + 1, frames[0], frames[-1], b, faults("base", frames, 20), q, spread, goal(q, 1.02)))
    # The frames that load scenes 2 and 3 ("Next scene" at frames 100 and 200).
    for scene, n in ((2, 100), (3, 200)):
        d, r = time("demo", [n]), time("raw", [n])
        each = [run["demo"][n][0] / run["raw"][n][0] for run in runs]
        q = statistics.median(each)
        line = "LP_NUM_THREADS=%s scene %d load frame (%d): demo %.1f ms%s, raw %.1f ms, ratio %.2f (rounds %s)%s" % (
            t, scene, n, d, faults("demo", [n]), r, q, " ".join("%.2f" % e for e in each), goal(q, 1.3))
        if base:
            line += "; base %.1f ms%s" % (time("base", [n]), faults("base", [n]))
        print(line)
    peaks = {k: statistics.median(whole("rss", k, t, r) for r in range(1, rounds + 1)) / 1024.0
             for k in kinds + ["replay"]}
    q = peaks["demo"] / peaks["replay"]
    line = "LP_NUM_THREADS=%s peak RSS (medians): demo %.0f MiB, replay %.0f MiB, ratio %.2f%s" % (
        t, peaks["demo"], peaks["replay"], q, goal(q, 1.2))
    if base:
        line += "; base %.0f MiB" % peaks["base"]
    print(line)
    counts = {k: statistics.median(whole("faults", k, t, r) for r in range(1, rounds + 1))
              for k in kinds + ["replay"]}
    print("LP_NUM_THREADS=%s minor faults of the whole run (medians): %s" % (
        t, ", ".join("%s %.0f" % (k, counts[k]) for k in kinds + ["replay"])))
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
for n in (100, 200):
    if n in rows:
        print("load frame %d: %d GL calls, %.1f KB of buffer data" % (n, rows[n][0], rows[n][1] / 1000.0))
PY
cat "$out/load_frame_calls.txt" >>"$summary"
echo "bench: load average $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end" >>"$summary"
cat "$summary"
