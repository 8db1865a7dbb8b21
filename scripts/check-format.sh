#!/usr/bin/env bash
# Fails when a C++ file is not as clang-format (the project's .clang-format)
# would write it, and names the files. Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
off=()
while IFS= read -r file; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || off+=("$file")
done < <(git ls-files '*.cc' '*.h')
if ((${#off[@]} > 0)); then
  echo "files out of format (clang-format -i them):" >&2
  printf '  %s\n' "${off[@]}" >&2
  exit 1
fi
echo "format: every C++ file as clang-format writes it"
