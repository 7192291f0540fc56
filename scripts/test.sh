#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir="${QUORVEL_BUILD_DIR:-build}"
cd "$build_dir"
exec ctest --output-on-failure --parallel "$(nproc)" --timeout 600
