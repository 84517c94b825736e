#!/usr/bin/env bash
# run-fuzzer.sh FUZZER SEEDS WORK SECONDS: fuzzes for SECONDS on a copy of the seed corpus in
# WORK; a crash, a leak, a timeout or undefined behaviour fails it, with the input in WORK.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp -r "$seeds"/. "$work/corpus/"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"
