#!/usr/bin/env bash
# Fetches one pinned npm package with `npm pack`, checks its SHA-256 and unpacks it into a folder.
#
#   scripts/fetch-npm-package.sh <name@version> <sha256 of the .tgz> <destination folder> [member...]
#
# Members (tar wildcards below "package/") limit what is unpacked; without them everything is.
# The tarball is kept in ${XDG_CACHE_HOME:-~/.cache}/orvanta-npm so that several build trees share
# one download. The destination receives the package's files (the tarball's "package/" folder) and
# a ".sha256" stamp; a destination whose stamp matches is left as it is.
set -euo pipefail
spec=$1 sum=$2 dest=$3
shift 3
members=()
for m in "$@"; do members+=("package/$m"); done
if [ -f "$dest/.sha256" ] && [ "$(cat "$dest/.sha256")" = "$sum" ]; then
  exit 0
fi
cache="${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-npm"
mkdir -p "$cache"
tgz=""
for f in "$cache"/*.tgz; do
  [ -f "$f" ] || continue
  if [ "$(basename "$f")" = "$sum.tgz" ]; then tgz=$f; fi
done
if [ -z "$tgz" ]; then
  command -v npm >/dev/null || { echo "fetch-npm-package: npm is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
  work=$(mktemp -d "$cache/pack.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "$spec" >/dev/null)
  got=$(ls "$work"/*.tgz)
  actual=$(sha256sum "$got" | cut -d' ' -f1)
  if [ "$actual" != "$sum" ]; then
    echo "fetch-npm-package: $spec has SHA-256 $actual, expected $sum" >&2
    exit 1
  fi
  mv "$got" "$cache/$sum.tgz"
  tgz="$cache/$sum.tgz"
fi
actual=$(sha256sum "$tgz" | cut -d' ' -f1)
[ "$actual" = "$sum" ] || { echo "fetch-npm-package: cached $tgz is damaged" >&2; rm -f "$tgz"; exit 1; }
rm -rf "$dest"
mkdir -p "$dest"
tar -xzf "$tgz" -C "$dest" --strip-components=1 --wildcards "${members[@]}"
echo "$sum" > "$dest/.sha256"
