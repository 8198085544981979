#!/usr/bin/env bash
# Runs clang-tidy, with the repository's .clang-tidy, over the C++ files of src/, dbf/, base/ and
# tools/ that this checkout changes: the files that differ from the merge base with main (the
# working tree's uncommitted changes included), or, where there is no difference (a clean clone
# of main, as CI makes), the files of the last commit. A changed header brings in the source file
# of the same name. The checks .clang-tidy names in WarningsAsErrors fail the run; the others
# are printed only.
#   scripts/clang-tidy-changed.sh BUILD_DIR   (BUILD_DIR holds compile_commands.json)
# QIVO_TIDY_JOBS sets how many files are analysed at once (default: the processors, at most 4).
set -euo pipefail

build=$(realpath "${1:?the build folder with compile_commands.json}")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"

if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "clang-tidy-changed: not a git checkout, nothing to compare; skipped"
  exit 77
fi
[[ -f $build/compile_commands.json ]] || {
  echo "clang-tidy-changed: no $build/compile_commands.json"
  exit 1
}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || {
  echo "clang-tidy-changed: clang-tidy is not installed"
  exit 1
}

changed=()
for main in main origin/main; do
  if base=$(git merge-base HEAD "$main" 2>/dev/null); then
    mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" --)
    what="changed since the merge base with $main (${base:0:10})"
    break
  fi
done
if ((${#changed[@]} == 0)); then
  if git rev-parse --verify -q HEAD^ >/dev/null; then
    mapfile -t changed < <(git diff --name-only --diff-filter=d HEAD^ HEAD --)
  else
    mapfile -t changed < <(git ls-tree -r --name-only HEAD)
  fi
  what="of the last commit ($(git rev-parse --short HEAD))"
fi

# The sources the build compiles, and the changed ones among them (a header: its .cpp).
mapfile -t compiled < <(python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"])' "$build/compile_commands.json" | sort -u)
declare -A in_build=()
for file in "${compiled[@]}"; do in_build[$file]=1; done
declare -A chosen=()
for file in "${changed[@]}"; do
  [[ $file =~ ^(src|dbf|base|tools)/ ]] || continue
  case $file in
    *.cpp | *.cc | *.c) candidate=$file ;;
    *.hpp | *.h) candidate=${file%.*}.cpp ;;
    *) continue ;;
  esac
  [[ -n ${in_build[$source_dir/$candidate]:-} ]] && chosen[$source_dir/$candidate]=1
done

if ((${#chosen[@]} == 0)); then
  echo "clang-tidy-changed: no C++ source of the build among the files $what"
  exit 0
fi
jobs=${QIVO_TIDY_JOBS:-$(($(nproc) < 4 ? $(nproc) : 4))}
echo "clang-tidy-changed: ${#chosen[@]} file(s) $what, $jobs at a time"

# clang-tidy 14 parses with clang 14, which cannot read libstdc++ 12's <source_location>: the
# shim gives it the class (the compilers that build the program never see it).
shim=$source_dir/tools/clang-tidy/source_location.hpp
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\0' "${!chosen[@]}" | sort -z |
  xargs -0 -n 1 -P "$jobs" "$tidy" -p "$build" --quiet "--extra-arg=-include$shim" \
    >"$log" 2>&1 || status=$?
# clang-tidy's own summary lines ("N warnings generated", "Suppressed ...") say nothing here.
grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing' \
  "$log" || true
if ((status != 0)); then
  echo "clang-tidy-changed: findings of the checks that are errors (see above)"
  exit 1
fi
echo "clang-tidy-changed: no findings of the checks that are errors"
