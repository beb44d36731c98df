#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test. Tests that need a display or a
# sound server start their own private ones (tests/support/session.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)" "$@"
