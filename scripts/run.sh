#!/usr/bin/env bash
# Set-up, configure and build the default preset with its content, then run
# lumenfold_demo from its directory. Usage: scripts/run.sh [--headless]
#
# With a display (DISPLAY or WAYLAND_DISPLAY) and no --headless the demo opens
# a window and runs until Escape. Otherwise it runs headless on its first
# scene at a fixed 30 frames a second for 300 frames, clicking "Next scene" at
# frames 100 and 200, and dumps frames 90, 190 and 290 to out/frames/. While
# it runs, one line per scene it shows ("frame <n>: <scene>"); at the end the
# log's path and the dumped frames' paths. The demo's log goes to out/run.log;
# the script exits with the demo's code (1 after an error, 130 or 143 when
# stopped by SIGINT or SIGTERM). The build writes the content again only when
# its programs changed or a file of it is missing.
# LF_* settings already in the environment are kept (LF_EXIT_AFTER_FRAMES
# ends a windowed run too). For the tests, which run it on a finished build:
# LF_RUN_NO_BUILD=1 skips the set-up, configure and build steps,
# LF_RUN_OUT=<dir> writes the log and frames there instead of out/, and
# LF_RUN_BIN=<dir> runs the demo from that copy of build/default/bin. For the
# benchmark (scripts/bench.sh), LF_RUN_NO_DUMPS=1 makes the headless run
# without LF_FRAME_DUMP: a run that writes frames is no timing (the PNG work,
# and the freed image changes how the heap keeps memory afterwards).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

headless=0
for arg in "$@"; do
  case "$arg" in
    --headless) headless=1 ;;
    *) echo "usage: scripts/run.sh [--headless]" >&2; exit 2 ;;
  esac
done
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  headless=1
fi

if [[ "${LF_RUN_NO_BUILD:-0}" != 1 ]]; then
  bash scripts/setup.sh
  cmake --preset default
  cmake --build --preset default -j "$(nproc)" --target lumenfold_demo content
fi

bin="${LF_RUN_BIN:-$repo/build/default/bin}"
out="${LF_RUN_OUT:-$repo/out}"
mkdir -p "$out"
log="$out/run.log"

if [[ $headless -eq 1 ]]; then
  frames="$out/frames"
  mkdir -p "$frames"
  rm -f "$frames"/frame_*.png
  # "Next scene" at frames 100 and 200 (the golden-frame test uses the same).
  script="$repo/scripts/run_input.txt"
  export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
  export LF_FIXED_FRAME_RATE="${LF_FIXED_FRAME_RATE:-30}"
  export LF_EXIT_AFTER_FRAMES="${LF_EXIT_AFTER_FRAMES:-300}"
  export LF_INPUT_SCRIPT="$script"
  if [[ "${LF_RUN_NO_DUMPS:-0}" == 1 ]]; then
    unset LF_FRAME_DUMP LF_FRAME_DUMP_FRAMES LF_FRAME_DUMP_EVERY
  else
    export LF_FRAME_DUMP="$frames/frame_%d.png"
    export LF_FRAME_DUMP_FRAMES="${LF_FRAME_DUMP_FRAMES:-90,190,290}"
  fi
  export LF_NO_MESSAGE_BOXES=1
fi

# The demo's output goes to the log; its "Scene shown" lines also become the
# progress lines. The demo runs in the foreground of the pipeline, so Ctrl-C
# reaches it (it stops after the frame); the log writers ignore SIGINT so that
# they keep taking its output until it ends.
status=0
set +e
(cd "$bin" && exec ./lumenfold_demo) 2>&1 |
  (
    trap '' INT
    tee "$log" | sed -un 's/^Scene shown : \([^ ]*\) from frame \([0-9]*\)$/frame \2: \1/p'
  )
status=${PIPESTATUS[0]}
set -e
echo "log: $log"
if [[ $headless -eq 1 && -n "${LF_FRAME_DUMP:-}" ]]; then
  IFS=',' read -r -a dumped <<<"$LF_FRAME_DUMP_FRAMES"
  for n in "${dumped[@]}"; do
    if [[ -f "$frames/frame_$n.png" ]]; then
      echo "$frames/frame_$n.png"
    else
      echo "missing: $frames/frame_$n.png" >&2
    fi
  done
fi
exit $status
