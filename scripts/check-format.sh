#!/usr/bin/env bash
# Checks that the project's own C++ sources are formatted as .clang-format says; names each file
# that is not and fails. Nothing is rewritten: `clang-format -i <file>` formats a file in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${files[@]}"
echo "check-format: ${#files[@]} files formatted"
