#!/usr/bin/env bash
# The checks `make test` runs before it builds anything: every C++ file formatted as .clang-format
# says (clang-format-16, the clang of the sanitizer build; `make format` rewrites the files instead),
# then ESLint on the page scripts and the page tests for undefined and unused names
# (tests/pages/eslint.config.mjs; scripts/setup.sh installs it into tests/pages/node_modules).
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
[ "${1:-}" = "--fix" ] && fix=1

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t cxx < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
  mapfile -t cxx < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | grep -v '/node_modules/')
fi

if ((fix)); then
  printf '%s\0' "${cxx[@]}" | xargs -0 -n 16 -P "$(nproc)" clang-format-16 -i
  exit 0
fi

if ! printf '%s\0' "${cxx[@]}" | xargs -0 -n 16 -P "$(nproc)" clang-format-16 --dry-run -Werror 2>/tmp/tsd-format.$$; then
  head -n 40 /tmp/tsd-format.$$ >&2
  rm -f /tmp/tsd-format.$$
  echo "lint: C++ files above are not formatted; run: make format" >&2
  exit 1
fi
rm -f /tmp/tsd-format.$$
echo "lint: ${#cxx[@]} C++ files formatted"

eslint=tests/pages/node_modules/.bin/eslint
if [ ! -x "$eslint" ]; then
  echo "lint: ESLint is not installed in tests/pages/node_modules; run: make deps" >&2
  exit 1
fi
if ! "$eslint" -c tests/pages/eslint.config.mjs --max-warnings 0 web platform/linux/scripts tests/pages >&2; then
  echo "lint: the scripts above use names defined nowhere or define names never used (ESLint, tests/pages/eslint.config.mjs)" >&2
  exit 1
fi
echo "lint: page scripts and page tests have no undefined or unused names"
