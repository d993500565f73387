#!/usr/bin/env bash
# Files and lines of code per folder, as git tracks them at a revision
# (default: the work tree's HEAD). Run by hand:
#   bench/tree_figures.sh [REV] [FOLDER ...]
# FOLDER defaults to every folder of src/ and tools/, and tests/ (one row
# each). Only .h, .cpp and .in files count.
set -eu
cd "$(dirname "$0")/.."
rev=${1:-HEAD}
shift || true
if [ $# -eq 0 ]; then
  set -- $(git ls-tree -r --name-only "$rev" src tools tests |
    grep -E '\.(h|cpp|in)$' | sed -E 's|/[^/]*$||' | sort -u)
fi
printf '%-36s %6s %7s\n' folder files lines
for dir in "$@"; do
  files=$(git ls-tree --name-only "$rev" "$dir/" | grep -E '\.(h|cpp|in)$' || true)
  [ -n "$files" ] || continue
  count=$(echo "$files" | wc -l)
  lines=$(for f in $files; do git show "$rev:$f"; done | wc -l)
  printf '%-36s %6d %7d\n' "$dir" "$count" "$lines"
done
