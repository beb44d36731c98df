#!/usr/bin/env bash
# Compiles every library, program, test and benchmark of the tree with clang (build-clang/), with
# the project's warnings as errors, so that what only clang finds fails as any error does. It
# compiles without optimisation or debug information (NDEBUG as in the normal build) and links
# nothing: the programs are linked and run in build/ and the sanitizer builds. Arguments go to
# ninja (for example -k 0 to see every error at once).
#   ORVANTA_CLANG_CC, ORVANTA_CLANG_CXX   the compilers (default clang-16, clang++-16)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-clang
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="${ORVANTA_CLANG_CC:-clang-16}" -DCMAKE_CXX_COMPILER="${ORVANTA_CLANG_CXX:-clang++-16}" \
    -DCMAKE_C_FLAGS_RELEASE="-O0 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG"
fi
# Every object file of the tree (and what generates their sources first), but no link.
mapfile -t objects < <(ninja -C "$dir" -t targets all | sed -n 's/^\(.*\.o\): C\(XX\)\?_COMPILER__.*/\1/p')
[ ${#objects[@]} -gt 0 ] || { echo "clang-build: no object files found in $dir" >&2; exit 1; }
ninja -C "$dir" -j "${ORVANTA_JOBS:-$(nproc)}" "$@" "${objects[@]}"
echo "clang-build: ${#objects[@]} files compiled"
