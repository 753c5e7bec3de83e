#!/usr/bin/env bash
# Fails, naming them, when sources differ from what the repository's .clang-format gives.
#   check-format.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
differ=()
while IFS= read -r file; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done < <(git ls-files '*.cpp' '*.h' '*.c')
if [ ${#differ[@]} -gt 0 ]; then
  echo "format: ${#differ[@]} source(s) differ from .clang-format (clang-format -i fixes them):" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "format: every source as .clang-format gives it"
