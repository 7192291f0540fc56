#!/usr/bin/env bash
# Installs what is missing, builds the Quorvel application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir="${QUORVEL_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build_dir" --target quorvel --parallel "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Built $build_dir/quorvel, but there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set): not starting it." >&2
  exit 0
fi
exec "$build_dir/quorvel" "$@"
