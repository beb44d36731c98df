#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
echo "Built everything under build/. The recorder cannot record a take yet: the take session is still to come."
