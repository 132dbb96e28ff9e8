#!/usr/bin/env bash
# Coverage as a map, not a target: line and branch coverage of the product code, per
# file and per folder, for the native tests, for both 32-bit Windows releases' tests
# under Wine and for the 64-bit build's tests under 64-bit Wine. Not part of the test
# command; there is no coverage goal.
#
#   bash scripts/coverage.sh [native] [windows] [windows-earlier] [windows-x64]
#                                                     (default: all four)
#   bash scripts/coverage.sh --reports NAME=REPORT...  (summarise gcovr JSON reports
#                                                     made before; nothing is built or run)
#   bash scripts/coverage.sh --self-check             (the summary fails on a tree that
#                                                     reports nothing, and only then; the
#                                                     trees are wired as below)
#   bash scripts/coverage.sh --plan [PRESET...]       (the trees it would build and measure,
#                                                     and their configure commands)
#
# Each tree is built again in build/coverage-<preset> with --coverage and without
# optimisation (cmake/OrvaneCoverage.cmake) and without the reproducible build's source
# path map (gcov finds the sources by their real paths), its tests run, and gcovr reads
# the data with the matching gcov (the cross gcov of each Windows build). The Windows
# programs write their data under Wine through drive Z: (GCOV_PREFIX), whatever their
# current drive; every binary writes it after its static destructors, so unload code
# counts. Headers are counted through the per-target include roots as well and reported
# under their own folder. Branches that only exception handling takes, and branches the
# compiler marks unreachable, are left out.
#
# The trees use each other as the ordinary builds do, with their coverage twins: the
# package upgrade tests of the 32-bit and the 64-bit tree (and the 64-bit tree's release
# test) install the package of build/coverage-windows-earlier; the 64-bit tree's
# side-by-side, cross-bitness and package tests run the 32-bit programs of
# build/coverage-windows; the Windows trees'
# kvdump round trip runs build/coverage-native/bin/kvdump. So those trees are built too
# when needed, all trees are built before any test runs, and the figures are taken after
# all tests have run: a tree's figures count every run of its programs, by its own tests
# or another tree's (the 32-bit library's care for a 64-bit registration beside it runs
# only under the 64-bit tree's tests).
# The test reproducible_dll is not run: its two builds are ordinary, uninstrumented
# builds, which add nothing to the figures (the normal test run has it).
#
# The run fails (exit 1), after printing all figures, when a test fails, when a tree
# reports no lines of product code or of the library (gcov cannot open the sources the
# notes files name) or no line of them as run (no data were written where gcovr looks),
# or when libgcov could not write some data (then counts are missing; its messages are
# in build/coverage-<preset>/gcov-errors.log).
#
# Product code: the library's folders, include/orvane, tools/ and examples/ (tests,
# fakes, benchmarks and googletest are not). No test runs examples/host_demo
# (build-and-demo.sh does); examples/abi_client is built without the project's options
# and so is not instrumented.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
product_dirs='support|color|pathinfo|com|filer|globaldata|module|include/orvane|tools|examples'
all_presets=(native windows windows-earlier windows-x64)

# summarise NAME=REPORT...: the tables of the gcovr JSON reports, per file and per folder
# of each tree, and the per-folder table for docs/measurements.md. Fails when a tree
# reports no lines.
summarise() {
  python3 - "$root" "$product_dirs" "$@" <<'EOF'
import json, os, re, sys
from datetime import date

root, product_dirs, reports = sys.argv[1], sys.argv[2], sys.argv[3:]
product = re.compile(r'^(%s)/' % product_dirs)

def folder(path):
    parts = path.split('/')
    if parts[0] in ('include', 'tools') and len(parts) > 2:
        return '/'.join(parts[:2])
    return parts[0]

def load(report):
    """Lines of the product files of one report: {path: {line: (count, [branch counts])}}"""
    files = {}
    with open(report) as f:
        data = json.load(f)
    for f in data['files']:
        # Headers seen through an include root are reported under their own path.
        path = os.path.relpath(os.path.realpath(os.path.join(root, f['file'])), root)
        if not product.match(path):
            continue
        lines = files.setdefault(path, {})
        for l in f['lines']:
            if l.get('gcovr/noncode') or l.get('gcovr/excluded'):
                continue
            merge(lines, l['line_number'], l['count'], [b['count'] for b in l['branches']])
    return files

def merge(lines, number, count, branches):
    old_count, old_branches = lines.get(number, (0, []))
    if len(old_branches) < len(branches):
        old_branches, branches = branches, old_branches
    merged = list(old_branches)
    for i, b in enumerate(branches):
        merged[i] += b
    lines[number] = (old_count + count, merged)

def combine(*maps):
    out = {}
    for m in maps:
        for path, lines in m.items():
            target = out.setdefault(path, {})
            for number, (count, branches) in lines.items():
                merge(target, number, count, branches)
    return out

def figures(lines):
    lt = len(lines)
    lc = sum(1 for c, _ in lines.values() if c > 0)
    bt = sum(len(b) for _, b in lines.values())
    bc = sum(1 for _, b in lines.values() for x in b if x > 0)
    return lc, lt, bc, bt

def add(a, b):
    return tuple(x + y for x, y in zip(a, b))

def pct(c, t):
    return '%5.1f%%' % (100.0 * c / t) if t else '    - '

def row(name, f, width):
    lc, lt, bc, bt = f
    return '%-*s %6s %6s  %s   %6s %6s  %s' % (width, name, lc, lt, pct(lc, lt), bc, bt, pct(bc, bt))

def by_folder(files):
    folders = {}
    for path, lines in files.items():
        key = folder(path)
        folders[key] = add(folders.get(key, (0, 0, 0, 0)), figures(lines))
    return folders

def table(title, files, per_file=True):
    names = sorted(files) if per_file else []
    folders = by_folder(files)
    width = max([len(n) for n in names + list(folders)] + [20])
    print('\n== %s' % title)
    print('%-*s %6s %6s  %s   %6s %6s  %s' % (width, '', 'lines', 'of', '      ', 'branch', 'of', ''))
    for name in names:
        print(row(name, figures(files[name]), width))
    if per_file:
        print()
    total = library = (0, 0, 0, 0)
    for name in sorted(folders):
        print(row(name + '/', folders[name], width))
        total = add(total, folders[name])
        if not name.startswith(('tools', 'examples')):
            library = add(library, folders[name])
    print(row('the library', library, width))
    print(row('all product code', total, width))
    return folders, total, library

titles = {'native': 'native tests',
          'windows': 'Windows tests under Wine, current release, 32-bit',
          'windows-earlier': 'Windows tests under Wine, earlier release (32-bit)',
          'windows-x64': 'Windows tests under 64-bit Wine, current release, 64-bit'}
maps = {}
sources = {}
for report in reports:
    name, path = report.split('=', 1)
    maps[name] = load(path)
    sources[name] = path
summaries = {}
for name, files in maps.items():
    summaries[name] = table('coverage of the %s' % titles.get(name, name), files)
windows = [n for n in ('windows', 'windows-earlier', 'windows-x64') if n in maps]
if len(windows) > 1:
    summaries['all-windows'] = table(
        'coverage of the Windows tests, all Windows trees together (%s)' % ', '.join(windows),
        combine(*(maps[n] for n in windows)), per_file=False)

# The per-folder table of docs/measurements.md.
columns = [c for c in list(maps) + ['all-windows'] if c in summaries]
heads = {'native': 'native', 'windows': 'Windows 32-bit, current',
         'windows-earlier': 'Windows 32-bit, earlier', 'windows-x64': 'Windows 64-bit',
         'all-windows': 'all Windows trees'}
print('\n== per folder, lines / branches (%s), for docs/measurements.md' % date.today().isoformat())
print('| Folder | ' + ' | '.join(heads.get(c, c) for c in columns) + ' |')
print('|---|' + '---|' * len(columns))
all_folders = sorted(set(f for c in columns for f in summaries[c][0]))
def cell(f):
    lc, lt, bc, bt = f
    return '%s / %s' % (pct(lc, lt).strip(), pct(bc, bt).strip()) if lt else '-'
for name in all_folders:
    print('| `%s/` | ' % name + ' | '.join(cell(summaries[c][0].get(name, (0, 0, 0, 0)))
                                          for c in columns) + ' |')
print('| the library (all but `tools/`, `examples/`) | ' +
      ' | '.join(cell(summaries[c][2]) for c in columns) + ' |')
print('| all product code | ' + ' | '.join(cell(summaries[c][1]) for c in columns) + ' |')

# A tree that reports nothing measured nothing: its figures are not zero, they are
# missing. No lines at all: gcov could not open the sources that the notes files name
# (see gcovr's warnings). Lines, but not one of them run: no coverage data were written
# where gcovr looks (the notes files alone give every line a count of 0).
empty = False
for name in maps:
    _, total, library = summaries[name]
    for what, f in (('product code', total), ('the library', library)):
        if f[1] == 0:
            problem = 'no lines of %s: gcov found none of its sources' % what
        elif f[0] == 0:
            problem = 'not one line of %s as run: no coverage data were found' % what
        else:
            continue
        print('coverage: %s (%s) reports %s' % (name, sources[name], problem), file=sys.stderr)
        empty = True
sys.exit(1 if empty else 0)
EOF
}

# plan PRESET...: sets measured (the trees asked for, in order), built (those and the
# trees whose programs or packages their tests use) and, per built tree, configure_<n>
# (the arguments of its cmake configure step; n is its index in built).
plan() {
  local preset uses user i=0 options
  requested=("$@")
  [ ${#requested[@]} -gt 0 ] || requested=("${all_presets[@]}")
  for preset in "${requested[@]}"; do
    case " ${all_presets[*]} " in
      *" $preset "*) ;;
      *) echo "coverage: unknown preset $preset (${all_presets[*]})" >&2; exit 2 ;;
    esac
  done
  measured=()
  built=()
  for preset in "${all_presets[@]}"; do
    wanted "$preset" && measured+=("$preset")
    # The trees whose tests use this tree's programs or packages.
    case "$preset" in
      native) uses='windows windows-earlier windows-x64' ;;
      windows-earlier) uses='windows windows-x64' ;;
      windows) uses='windows-x64' ;;
      *) uses= ;;
    esac
    for user in $preset $uses; do
      if wanted "$user"; then
        built+=("$preset")
        break
      fi
    done
  done
  for preset in "${built[@]}"; do
    options=(--preset "$preset" -B "build/coverage-$preset" -DCMAKE_BUILD_TYPE=Debug
             -DORVANE_COVERAGE=ON)
    case "$preset" in
      native) options+=(-DORVANE_SANITIZE=OFF) ;;
      *) options+=(-DORVANE_NATIVE_KVDUMP="$root/build/coverage-native/bin/kvdump") ;;
    esac
    case "$preset" in
      windows) options+=(-DORVANE_MSI_EARLIER_TREE="$root/build/coverage-windows-earlier") ;;
      windows-x64) options+=(-DORVANE_WIN32_BUILD_DIR="$root/build/coverage-windows"
                             -DORVANE_MSI_EARLIER_TREE="$root/build/coverage-windows-earlier") ;;
    esac
    # The Windows trees are measured with the g++ toolchain of the same targets (gcov's
    # format and libgcov are GCC's; the shipped builds are clang's, from the same sources).
    case "$preset" in
      windows | windows-earlier) options+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686-posix.cmake") ;;
      windows-x64) options+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64-posix.cmake") ;;
    esac
    eval "configure_$i=(\"\${options[@]}\")"
    i=$((i + 1))
  done
}
# reset_data DIR: the coverage data and this script's reports removed, only in a coverage
# build tree (configured with ORVANE_COVERAGE, as plan does); any other folder is refused.
reset_data() {
  if ! grep -qx 'ORVANE_COVERAGE:BOOL=ON' "$1/CMakeCache.txt" 2>/dev/null; then
    echo "coverage: $1 is not a coverage build tree; its files are left as they are" >&2
    exit 2
  fi
  find "$1" -name '*.gcda' -delete
  rm -f "$1/gcov-errors.log" "$1/coverage.json" "$1/ctest.xml"
}
wanted() { case " ${requested[*]} " in *" $1 "*) return 0 ;; esac; return 1; }
print_plan() {  # what plan decided, one line a tree
  local i name
  echo "measured: ${measured[*]}"
  for i in "${!built[@]}"; do
    name="configure_$i[@]"
    echo "configure ${built[i]}: cmake ${!name}"
  done
}

# --self-check: the summary passes a tree with lines run and fails, with its message, on
# a tree whose report is empty, on one whose library files lie outside the source tree
# (as the reproducible build's path map put them) and on one where no line ran. The plan
# wires each tree to the coverage twins of the trees it uses.
self_check() {
  local work status=0 out rc
  work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-coverage-check.XXXXXX")
  trap 'rm -rf "$work"' RETURN
  printf '{"files": [{"file": "support/exceptions.cpp", "lines": [%s, %s]}]}\n' \
    '{"line_number": 3, "count": 2, "branches": [{"count": 1}, {"count": 0}]}' \
    '{"line_number": 4, "count": 0, "branches": []}' >"$work/lines.json"
  echo '{"files": []}' >"$work/empty.json"
  sed 's/"count": [12]/"count": 0/g' "$work/lines.json" >"$work/unrun.json"
  # (the library's file under a path that is not the source tree's, as a prefix map
  # would write it, and a file of tools/)
  printf '{"files": [{"file": "%s", "lines": [%s]}, {"file": "%s", "lines": [%s]}]}\n' \
    /orvane/support/exceptions.cpp '{"line_number": 3, "count": 2, "branches": []}' \
    tools/kvdump/cli.cpp '{"line_number": 5, "count": 1, "branches": []}' >"$work/elsewhere.json"
  # (name, report, expected exit code, expected message on the standard error or "")
  while IFS='|' read -r name report code message; do
    rc=0
    out=$(summarise "native=$work/lines.json" "$name=$work/$report" 2>&1 >/dev/null) || rc=$?
    if [ "$rc" -ne "$code" ] || { [ -n "$message" ] && ! grep -qF "$message" <<<"$out"; } ||
       { [ -z "$message" ] && [ -n "$out" ]; }; then
      echo "self-check FAILED: $report: exit $rc, messages: ${out:-none}" >&2
      status=1
    else
      echo "self-check ok: $report: exit $rc${message:+, \"$message\"}"
    fi
  done <<EOF
windows|lines.json|0|
windows|empty.json|1|windows ($work/empty.json) reports no lines of product code
windows-x64|elsewhere.json|1|windows-x64 ($work/elsewhere.json) reports no lines of the library
windows-earlier|unrun.json|1|windows-earlier ($work/unrun.json) reports not one line of product code as run
EOF
  # (presets asked for | a tree and what its configure line must hold | text that no
  # line may hold)
  local asked needs avoids line
  while IFS='|' read -r asked needs avoids; do
    out=$(plan $asked && print_plan)
    line=$(grep -F "configure ${needs%% *}:" <<<"$out" || true)
    if [ -z "$line" ] || ! grep -qF -- "${needs#* }" <<<"$line" ||
       { [ -n "$avoids" ] && grep -qF -- "$avoids" <<<"$out"; }; then
      echo "self-check FAILED: plan of '$asked': expected '$needs'${avoids:+, nothing of '$avoids'}:" >&2
      echo "$out" >&2
      status=1
    else
      echo "self-check ok: plan of '$asked': $needs"
    fi
  done <<EOF
windows-x64|windows-x64 -DORVANE_MSI_EARLIER_TREE=$root/build/coverage-windows-earlier|
windows-x64|windows-x64 -DORVANE_WIN32_BUILD_DIR=$root/build/coverage-windows|
windows-x64|windows-earlier -DORVANE_COVERAGE=ON|
windows|windows -DORVANE_MSI_EARLIER_TREE=$root/build/coverage-windows-earlier|
windows-earlier|windows-earlier -DORVANE_COVERAGE=ON|configure windows:
EOF
  # The data are reset in a coverage tree only.
  mkdir "$work/tree" "$work/other"
  echo 'ORVANE_COVERAGE:BOOL=ON' >"$work/tree/CMakeCache.txt"
  echo 'ORVANE_COVERAGE:BOOL=OFF' >"$work/other/CMakeCache.txt"
  : >"$work/tree/a.gcda"
  : >"$work/other/a.gcda"
  rc=0
  out=$(reset_data "$work/other" 2>&1) || rc=$?
  if [ "$rc" = 0 ] || [ ! -f "$work/other/a.gcda" ] || ! grep -q 'is not a coverage build tree' <<<"$out"; then
    echo "self-check FAILED: the data of a tree built without coverage: exit $rc, $out" >&2
    status=1
  elif ! (reset_data "$work/tree") || [ -e "$work/tree/a.gcda" ]; then
    echo "self-check FAILED: the data of a coverage tree were not reset" >&2
    status=1
  else
    echo "self-check ok: data reset in a coverage tree, another tree refused and kept"
  fi
  return $status
}

case "${1:-}" in
  --reports)
    shift
    [ $# -gt 0 ] || { echo "coverage: --reports NAME=REPORT..." >&2; exit 2; }
    summarise "$@"
    exit ;;
  --self-check)
    self_check
    exit ;;
  --plan)
    shift
    plan "$@"
    print_plan
    exit ;;
  -*)
    echo "coverage: unknown option $1" >&2
    exit 2 ;;
esac

bash scripts/setup.sh

plan "$@"
for i in "${!built[@]}"; do
  dir=build/coverage-${built[i]}
  name="configure_$i[@]"
  start=$SECONDS
  echo "== coverage: building $dir"
  cmake "${!name}" >/dev/null
  cmake --build "$dir" >/dev/null
  echo "   $dir: $((SECONDS - start))s"
done

# Every measured tree starts without data, and its figures are taken after all tests
# have run, since the tests of one tree may run the programs of another.
for preset in "${measured[@]}"; do reset_data "build/coverage-$preset"; done

status=0
for preset in "${measured[@]}"; do
  dir=build/coverage-$preset
  start=$SECONDS
  echo "== coverage: running the tests of $dir"
  # libgcov writes its own complaints into the error file of the tree that runs the test
  # (the programs of another tree included): tests that check a program's exact error
  # output would otherwise see them, and the file tells whether any data were lost.
  if [ "$preset" = native ]; then
    GCOV_ERROR_FILE="$root/$dir/gcov-errors.log" \
      ctest --test-dir "$dir" --output-on-failure --output-junit "$root/$dir/ctest.xml" ||
      status=1
  else
    GCOV_PREFIX=Z: GCOV_ERROR_FILE="Z:$root/$dir/gcov-errors.log" \
      ctest --test-dir "$dir" --output-on-failure --output-junit "$root/$dir/ctest.xml" \
      --timeout 900 -E '^reproducible_dll$' || status=1
    for prefix in "$dir"/wineprefix*/; do
      [ -d "$prefix" ] || continue
      WINEPREFIX="$root/${prefix%/}" wineserver -k >/dev/null 2>&1 || true
    done
  fi
  # A skipped test measures nothing: named here (each says why in the output above).
  skipped=$(python3 -c '
import sys, xml.etree.ElementTree as ET
print(" ".join(c.get("name") for c in ET.parse(sys.argv[1]).iter("testcase")
               if c.find("skipped") is not None))' "$dir/ctest.xml" 2>/dev/null || true)
  if [ -n "$skipped" ]; then
    echo "coverage: skipped in $dir, not measured: $skipped" >&2
  fi
  echo "   $dir: $((SECONDS - start))s"
done

reports=()
for preset in "${measured[@]}"; do
  dir=build/coverage-$preset
  gcov=gcov
  case "$preset" in
    windows|windows-earlier) gcov=i686-w64-mingw32-gcov ;;
    windows-x64) gcov=x86_64-w64-mingw32-gcov ;;
  esac
  if [ -s "$dir/gcov-errors.log" ]; then
    echo "coverage: libgcov could not write all coverage data of the tests of $dir, so" \
         "counts are missing from the figures:" >&2
    sed 's/^/   /' "$dir/gcov-errors.log" >&2
    status=1
  fi
  gcovr --root "$root" --gcov-executable "$gcov" "$dir" \
    --filter "$root/($product_dirs)/" --filter "$root/$dir/include-roots/" \
    --exclude-throw-branches --exclude-unreachable-branches \
    --json -o "$dir/coverage.json"
  reports+=("$preset=$dir/coverage.json")
done

summarise "${reports[@]}" || status=1
if [ $status -ne 0 ]; then
  echo "coverage: the measurement is incomplete (above); the figures show what was measured" >&2
fi
exit $status
