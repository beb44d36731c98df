#!/usr/bin/env bash
# Installs what the project needs, builds it, checks which back-ends the core's test programs link
# (scripts/check-links.sh) and runs every test — each case in a process of its own,
# and each test program whole, once in order and once shuffled (label "whole-program"); then runs
# the whole suite again with AddressSanitizer + UndefinedBehaviorSanitizer and the concurrency-heavy
# labels with ThreadSanitizer, each in a build of its own (scripts/sanitize.sh). Tests that need a
# display or a sound server start their own private ones (tests/support/session.sh). Arguments go
# to the first ctest run. Before the build, scripts/check-layers.py checks that recorder/'s folders
# include one another only along the allowed edges (scripts/recorder-layers.txt), and
# scripts/check-format.sh that the sources are formatted as .clang-format says; after it,
# scripts/check-links.sh that the core's test programs link no desktop back-end, and
# scripts/clang-build.sh that the whole tree compiles with clang as well (build-clang/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
python3 scripts/check-layers.py
bash scripts/check-format.sh
bash scripts/build.sh
bash scripts/check-links.sh
bash scripts/clang-build.sh
ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)" "$@"
bash scripts/sanitize.sh address
bash scripts/sanitize.sh thread
bash scripts/fuzz.sh
