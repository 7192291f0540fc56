#!/usr/bin/env bash
# Installs what is missing, builds Quorvel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir="${QUORVEL_BUILD_DIR:-build}"
if [ -x "$build_dir/quorvel" ]; then
  exec "$build_dir/quorvel" "$@"
fi
echo "Built. The application window is not part of the build yet; nothing to start."
