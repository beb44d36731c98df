#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/) and runs each over its corpus (tests/fuzz/corpus/<name>:
# seeds from the project's fixtures and every input that once made a target fail), then for a
# fixed number of further runs. Any crash, leak, sanitizer report, time-out (5 s for one input) or
# input that takes the process past 512 MB (one allocation past it included) fails the script;
# the input is left in build-fuzz/artifacts/ and belongs in the target's corpus once mended.
#   ORVANTA_FUZZ_RUNS   inputs tried per target after the corpus (default 3000)
#   ORVANTA_FUZZ_TIME   instead of a number of runs, seconds per target (for long local runs)
#   ORVANTA_FUZZ_TARGETS  space-separated targets (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-fuzz
cc=${ORVANTA_FUZZ_CC:-clang-16}
cxx=${ORVANTA_FUZZ_CXX:-clang++-16}

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DORVANTA_FUZZ=ON -DORVANTA_SANITIZE=address,undefined -DORVANTA_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
fi
read -r -a targets <<<"${ORVANTA_FUZZ_TARGETS:-$(sed -n 's/^orvanta_add_fuzzer(\([a-z_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt | tr '\n' ' ')}"
cmake --build "$dir" -j "${ORVANTA_JOBS:-$(nproc)}" --target "${targets[@]}"

supp=$PWD/scripts/sanitizers
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$dir/artifacts"
if [ -n "${ORVANTA_FUZZ_TIME:-}" ]; then limit=(-max_total_time="$ORVANTA_FUZZ_TIME"); else limit=(-runs="${ORVANTA_FUZZ_RUNS:-3000}"); fi
failed=()
for t in "${targets[@]}"; do
  scratch="$dir/corpus/$t"  # what a run finds is kept here, the checked-in corpus stays as it is
  mkdir -p "$scratch"
  echo "fuzz: $t"
  if ! "$dir/tests/fuzz/$t" "$scratch" "tests/fuzz/corpus/$t" "${limit[@]}" -timeout=5 \
      -rss_limit_mb=512 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" >"$dir/$t.log" 2>&1; then
    tail -n 60 "$dir/$t.log"
    failed+=("$t")
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$dir/$t.log" | tr '\n' ' '; echo
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $dir/artifacts/)" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets passed"
