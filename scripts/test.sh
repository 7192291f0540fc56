#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite. The tests run on a
# private session bus with a throw-away, unlocked keyring, so the Secret Service path is tested
# too without touching the user's own keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUORVEL_BUILD_DIR:-build}"

if [ "${1:-}" != "--on-private-bus" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh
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

cd "$build_dir"
exec ctest --output-on-failure --parallel "$(nproc)" --timeout 600
