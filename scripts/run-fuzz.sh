#!/bin/sh
# Runs each libFuzzer target of the core for a while, from the seed inputs in
# core/fuzz/corpus; what the fuzzer learns stays in the build folder.
#   scripts/run-fuzz.sh BUILD_DIR SECONDS_PER_TARGET
set -eu
build=$1
seconds=$2
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/corpus" "$build/artifacts"
run() {
  target=$1 seeds=$2
  shift 2
  mkdir -p "$build/corpus/$target"
  echo "fuzz: $target for ${seconds}s"
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$target-" "$@" "$build/corpus/$target" "$here/core/fuzz/corpus/$seeds"
}
run docx_extract_fuzz docx -max_len=65536
run json_record_fuzz json -max_len=16384
