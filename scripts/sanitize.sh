#!/usr/bin/env bash
# Builds the tests with sanitizers, each kind into a build folder of its own, and runs them there:
#   scripts/sanitize.sh address   AddressSanitizer and UndefinedBehaviorSanitizer, the whole suite
#                                 (build-asan/)
#   scripts/sanitize.sh thread    ThreadSanitizer, the concurrency-heavy labels (build-tsan/)
# ORVANTA_SANITIZE_LABELS (space-separated) replaces the default labels; with labels only what
# their tests need is built (check-<label>). Further arguments go to ctest.
# Suppressions (scripts/sanitizers/) cover system libraries only.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?"usage: scripts/sanitize.sh address|thread [ctest arguments]"}
shift

case "$kind" in
  address)
    dir=build-asan
    sanitize=address,undefined
    default_labels=""
    ;;
  thread)
    dir=build-tsan
    sanitize=thread
    default_labels="core movie take camera screen cursor signals signals-file pulse speaker-db"
    default_labels+=" controller finalize control live-transcription streaming-diarizer"
    ;;
  *)
    echo "sanitize: unknown kind $kind (address or thread)" >&2
    exit 2
    ;;
esac
read -r -a labels <<<"${ORVANTA_SANITIZE_LABELS:-$default_labels}"
if [ ${#labels[@]} -eq 0 ]; then
  targets=(all)
  select=()
else
  targets=("${labels[@]/#/check-}")
  select=(-L "^($(IFS='|'; echo "${labels[*]}"))\$")
fi

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# -O1 and line tables only: quicker to build on small machines, and stack traces still name lines.
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_SANITIZE="$sanitize" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
fi
cmake --build "$dir" -j "${ORVANTA_JOBS:-$(nproc)}" --target "${targets[@]}"

supp=$PWD/scripts/sanitizers
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0
# Tests labelled "unsanitized" judge real-time timing that a sanitizer's slowdown breaks; they run
# in the normal build, and so do the whole-program runs ("whole-program", each test program once in
# order and once shuffled), which the per-case runs here already cover case by case.
ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "${ORVANTA_JOBS:-$(nproc)}" ${select[@]+"${select[@]}"} -LE '^(unsanitized|whole-program)$' "$@"
