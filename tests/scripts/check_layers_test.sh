#!/usr/bin/env bash
# The layer check must pass a tree that follows its README's order and name each arrow that breaks
# it: an include upward, an include between peers, a link upward, and an include of a folder that
# the including folder does not link. Builds small trees in a work folder and runs the check on
# each.
#   tests/scripts/check_layers_test.sh CHECK WORKDIR
set -uo pipefail

check=${1:?the layer check}
work=$(realpath -m "${2:?a work folder}")
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# A tree of three layers: low, then mid (two peers), then high; each links the one below.
make_tree() {
  local tree=$1
  rm -rf "$tree"
  mkdir -p "$tree"/{low,mid/a,mid/b,high}
  printf '# T\n\n## Layers\n\n```\nlow\nmid/a mid/b   # peers\nhigh\n```\n' >"$tree/README.md"
  echo '#pragma once' >"$tree/low/low.hpp"
  printf '#include "low/low.hpp"\n' >"$tree/mid/a/a.hpp"
  printf '#include "low/low.hpp"\n' >"$tree/mid/b/b.hpp"
  printf '#include "mid/a/a.hpp"\n#include <vector>\n' >"$tree/high/high.cpp"
  echo 'add_library(low INTERFACE)' >"$tree/low/CMakeLists.txt"
  printf 'add_library(a INTERFACE)\ntarget_link_libraries(a INTERFACE low)\n' >"$tree/mid/a/CMakeLists.txt"
  printf 'add_library(b INTERFACE)\ntarget_link_libraries(b INTERFACE low)\n' >"$tree/mid/b/CMakeLists.txt"
  printf 'add_library(high STATIC high.cpp)\ntarget_link_libraries(high PRIVATE a)\n' >"$tree/high/CMakeLists.txt"
}

# expect_fault NAME PATTERN: the check fails on the tree and prints a line matching PATTERN.
expect_fault() {
  local name=$1 pattern=$2 output
  output=$(python3 "$check" "$work/$name" 2>&1)
  local status=$?
  [[ $status -eq 1 ]] || fail "$name: the check exited $status, not 1: $output"
  grep -Eq "$pattern" <<<"$output" || fail "$name: no line matches '$pattern': $output"
}

make_tree "$work/sound"
output=$(python3 "$check" "$work/sound" 2>&1) || fail "sound: the check failed a tree in order: $output"

make_tree "$work/upward-include"
printf '#include "high/high.cpp"\n' >>"$work/upward-include/low/low.hpp"
expect_fault upward-include '^include low -> high \(upward\): low/low.hpp:2 includes high/high.cpp'

make_tree "$work/peers"
printf '#include "mid/b/b.hpp"\n' >>"$work/peers/mid/a/a.hpp"
expect_fault peers '^include mid/a -> mid/b \(sideways\)'

make_tree "$work/upward-link"
echo 'target_link_libraries(low INTERFACE high)' >>"$work/upward-link/low/CMakeLists.txt"
expect_fault upward-link '^link low -> high \(upward\): low/CMakeLists.txt: low links high'

make_tree "$work/unlinked"
printf '#include "mid/b/b.hpp"\n' >>"$work/unlinked/high/high.cpp"
expect_fault unlinked '^include high -> mid/b without a link to it'

make_tree "$work/outside"
mkdir -p "$work/outside/tests"
echo '#pragma once' >"$work/outside/tests/helper.hpp"
printf '#include "tests/helper.hpp"\n' >>"$work/outside/mid/a/a.hpp"
expect_fault outside '^include mid/a -> tests/ \(a folder outside the layers\)'

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the layer check passed the sound tree and named each broken arrow"
