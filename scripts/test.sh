#!/usr/bin/env bash
# Set-up, configure, build and run every test. Usage: scripts/test.sh [preset]
# (preset: default or asan; default when omitted).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/setup.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
