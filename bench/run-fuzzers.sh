#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/ and runs each for the given number of seconds, one after another. Each run starts
# from the target's seeds in tests/fixtures/fuzz/<target>/ (read only) and keeps what it finds in
# build-fuzz/corpus/<target>/; a failing input lands in build-fuzz/artifacts/<target>/ and belongs,
# once mended, among the seeds, where the test suite replays it. Not part of the test command.
#
# usage: bench/run-fuzzers.sh [seconds per target, default 60] [target...]
# Extra libFuzzer flags can be given in FUZZ_FLAGS. Needs clang and libclang-rt-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(property_list_fuzzer launch_cache_fuzzer goodreads_feed_fuzzer)
fi
build_dir="$root/build-fuzz"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
  -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
ninja -C "$build_dir" "${targets[@]}"

# Leaks are looked for by libFuzzer itself, per input; GLib's start-up allocations are not ours.
export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/scripts/leak-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen

status=0
for target in "${targets[@]}"; do
  corpus="$build_dir/corpus/$target"
  artifacts="$build_dir/artifacts/$target"
  logs="$build_dir/logs/$target"
  mkdir -p "$corpus" "$artifacts" "$logs"
  echo "== $target: ${seconds}s"
  # With -jobs the run goes to a child whose output is logs/<target>/fuzz-0.log.
  (cd "$logs" && "$build_dir/fuzz/$target" -max_total_time="$seconds" -jobs=1 -timeout=10 \
    -artifact_prefix="$artifacts/" ${FUZZ_FLAGS:-} "$corpus" "$root/tests/fixtures/fuzz/$target") || status=1
  echo "$target: $(grep -E '^Done [0-9]+ runs' "$logs/fuzz-0.log" | tail -n 1)"
  if ls "$artifacts"/* >/dev/null 2>&1; then
    echo "$target: failing inputs in $artifacts"
    status=1
  fi
done
exit "$status"
