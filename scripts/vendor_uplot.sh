#!/usr/bin/env bash
# Fetches the uPlot release pinned in third_party/uplot/package-lock.json with
# npm, checks it against the lock's integrity, and puts its dist files and
# licence into third_party/uplot/. With --check it only compares them with
# what is committed (exit status 1 when they differ).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
dir="$top/third_party/uplot"
lock="$dir/package-lock.json"
version="$(node -e 'console.log(require(process.argv[1]).packages["node_modules/uplot"].version)' "$lock")"
integrity="$(node -e 'console.log(require(process.argv[1]).packages["node_modules/uplot"].integrity)' "$lock")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "uplot@$version" >/dev/null)
tarball="$work/uplot-$version.tgz"
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
  echo "vendor_uplot: uplot@$version does not match the lock's integrity" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work"
files=(LICENSE dist/uPlot.iife.min.js dist/uPlot.min.css)
if [ "${1:-}" = "--check" ]; then
  for f in "${files[@]}"; do cmp -s "$work/package/$f" "$dir/$f" || { echo "vendor_uplot: $f differs" >&2; exit 1; }; done
  echo "third_party/uplot matches uplot@$version"
  exit 0
fi
for f in "${files[@]}"; do install -D -m 0644 "$work/package/$f" "$dir/$f"; done
echo "third_party/uplot now holds uplot@$version"
