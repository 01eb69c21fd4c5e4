#!/usr/bin/env bash
# Applies .clang-format to the C++ sources (src/ tests/ bench/ fuzz/ tools/)
# in place; clang-format 14 or newer.
#   scripts/format.sh           format every file
#   CHECK=1 scripts/format.sh   list the files it would change, change none
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
format="${CLANG_FORMAT:-clang-format}"
command -v "$format" > /dev/null || { echo "no $format (set CLANG_FORMAT)" >&2; exit 1; }
mapfile -d '' files < <(find src tests bench fuzz tools -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | sort -z)
if [ "${CHECK:-0}" = 1 ]; then
  changed=0
  for f in "${files[@]}"; do
    if ! "$format" --style=file "$f" | cmp -s - "$f"; then echo "$f"; changed=$((changed + 1)); fi
  done
  echo "$changed of ${#files[@]} files would change" >&2
  exit 0
fi
"$format" --style=file -i "${files[@]}"
