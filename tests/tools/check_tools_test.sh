#!/usr/bin/env bash
# The guard-rail scripts on small trees and logs of their own: each case names what it writes and whether the
# check must pass. Usage: check_tools_test.sh <repository root>
set -uo pipefail
repo=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/check-tools.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect <pass|fail> <what> <command…>
  local want=$1 what=$2; shift 2
  local out status=0
  out=$("$@" 2>&1) || status=$?
  if { [ "$want" = pass ] && [ $status -ne 0 ]; } || { [ "$want" = fail ] && [ $status -eq 0 ]; }; then
    printf 'FAIL: %s: wanted %s, got status %d\n%s\n' "$what" "$want" "$status" "$out"
    failures=$((failures + 1))
  fi
  printf '%s' "$out" > "$work/last-output"
}

# One include in one file of an otherwise lawful tree.
layers_case() {  # layers_case <pass|fail> <file> <included header>
  local tree="$work/tree"
  rm -rf "$tree"
  mkdir -p "$tree/platform/base" "$tree/shell/core" "$tree/shell/plugins/p" "$tree/shell/backends/b" "$tree/src/lib"
  printf '#include "platform/base/result.hpp"\n' > "$tree/shell/core/ok.cpp"
  printf '#include "shell/core/app.hpp"\n#include "platform/base/result.hpp"\n' > "$tree/src/lib/ok.cpp"
  mkdir -p "$(dirname "$tree/$2")"
  printf '// a file\n#include <vector>\n  #  include "%s"\n' "$3" >> "$tree/$2"
  expect "$1" "$2 includes $3" bash "$repo/tools/check-layers" "$tree"
}

layers_case pass src/lib/a.cpp shell/plugins/p/p.hpp
layers_case pass shell/plugins/p/p.cpp shell/core/app.hpp
layers_case pass shell/backends/b/b.cpp shell/core/backend.hpp
layers_case pass shell/plugins/p/p.cpp platform/base/result.hpp
layers_case fail platform/base/a.hpp shell/core/app.hpp
layers_case fail platform/base/a.hpp src/lib/run.hpp
layers_case fail shell/plugins/p/p.cpp src/config/identity.hpp
layers_case fail shell/core/app.cpp shell/plugins/p/p.hpp
layers_case fail shell/core/app.hpp shell/backends/b/b.hpp
if ! grep -q 'shell/core/app.hpp:3:.*shell/backends/b/b.hpp' "$work/last-output"; then
  echo "FAIL: the offending include is not named with its file and line"; failures=$((failures + 1))
fi
expect pass "this checkout" bash "$repo/tools/check-layers" "$repo"

# ctest's closing list, with and without skipped tests.
printf '100%% tests passed, 0 tests failed out of 2\n' > "$work/clean.log"
printf '100%% tests passed\nThe following tests did not run:\n\t 12 - Url.NodeDiff (Skipped)\n' > "$work/skipped.log"
printf '\t  3 - Dav.GetAFile (Failed)\n' > "$work/failed.log"
expect pass "a log without skips" bash "$repo/tools/check-skips" "$work/clean.log"
expect fail "a log with a skipped test" bash "$repo/tools/check-skips" "$work/skipped.log"
expect pass "a failed test is no skip" bash "$repo/tools/check-skips" "$work/failed.log"

exit $((failures > 0))
