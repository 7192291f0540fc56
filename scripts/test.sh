#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite. The tests run on a
# private session bus with a throw-away, unlocked keyring, so the Secret Service path is tested
# too without touching the user's own keyring. The store, model and screen tests run a second
# time from a build with AddressSanitizer and UndefinedBehaviorSanitizer (the screens offscreen, as
# always); a finding there fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUORVEL_BUILD_DIR:-build}"
sanitize_dir="$build_dir-sanitize"

if [ "${1:-}" != "--on-private-bus" ]; then
  # Only the instrumented programs read these, test discovery during the build included. Leaks
  # that GLib's and libdbus's own set-up keep until exit are suppressed (never our own code).
  # Options already set in the environment come last and win.
  # LeakSanitizer's tracer, reading the dynamic thread-local storage of a library loaded at run
  # time, crashed at the exit of screen tests (signal 11 in the tracer, every leak check lost):
  # it leaves that storage alone.
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/leak-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  bash scripts/install-deps.sh
  bash scripts/build.sh
  cmake -S . -B "$sanitize_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
    -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$sanitize_dir" --parallel "$(nproc)" --target tests/store/all tests/model/all tests/ui/all
  keyring_home="$(mktemp -d)"
  trap 'rm -rf "$keyring_home"' EXIT
  status=0
  QUORVEL_KEYRING_HOME="$keyring_home" dbus-run-session -- bash "$0" --on-private-bus || status=$?
  exit "$status"
fi

home="$QUORVEL_KEYRING_HOME"
mkdir -p "$home/data" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"
# gnome-keyring 42 takes an empty password for none and asks a prompter that cannot appear
# here, so the throw-away keyring gets a fixed one.
if ! printf '%s' "quorvel-test" | HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/runtime" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
  echo "Could not start a private keyring for the tests." >&2
  exit 1
fi
export QUORVEL_TEST_SECRET_SERVICE=1

# The sanitized run first, so that the whole suite's summary comes last.
status=0
echo "Store, model and screen tests with AddressSanitizer and UndefinedBehaviorSanitizer ($sanitize_dir):"
ctest --test-dir "$sanitize_dir" -L '^(store|model|kit|detail|settings|shell)$' --output-on-failure --parallel "$(nproc)" \
  --timeout 600 \
  || status=$?
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600 || status=$?
exit "$status"
