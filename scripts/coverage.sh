#!/usr/bin/env bash
# Coverage as a map, not a target: line and branch coverage of the product code, per
# file and per folder, for the native tests and for both Windows releases' tests under
# Wine. Not part of the test command; there is no coverage goal.
#
#   bash scripts/coverage.sh [native] [windows] [windows-earlier]    (default: all three)
#
# Each tree is built again in build/coverage-<preset> with --coverage and without
# optimisation (cmake/OrvaneCoverage.cmake), its tests run, and gcovr reads the data
# with the matching gcov (the cross gcov for the Windows builds). The Windows programs
# write their data under Wine through drive Z: (GCOV_PREFIX), whatever their current
# drive; every binary writes it after its static destructors, so unload code counts.
# Headers are counted through the per-target include roots as well and reported under
# their own folder. Branches that only exception handling takes, and branches the
# compiler marks unreachable, are left out.
#
# Product code: the library's folders, include/orvane, tools/ and examples/ (tests,
# fakes and googletest are not). No test runs examples/host_demo (build-and-demo.sh
# does) or tools/filer_timing (a timing run by hand); examples/abi_client is built
# without the project's options and so is not instrumented.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native windows windows-earlier)
product_dirs='support|color|pathinfo|com|filer|globaldata|module|include/orvane|tools|examples'

status=0
reports=()
for preset in "${presets[@]}"; do
  dir=build/coverage-$preset
  options=(-DCMAKE_BUILD_TYPE=Debug -DORVANE_COVERAGE=ON)
  gcov=gcov
  case "$preset" in
    native) options+=(-DORVANE_SANITIZE=OFF) ;;
    windows|windows-earlier) gcov=i686-w64-mingw32-gcov ;;
    *) echo "coverage: unknown preset $preset" >&2; exit 2 ;;
  esac
  start=$SECONDS
  echo "== coverage: building $dir"
  cmake --preset "$preset" -B "$dir" "${options[@]}" >/dev/null
  cmake --build "$dir" >/dev/null
  find "$dir" -name '*.gcda' -delete
  echo "== coverage: running the tests of $dir"
  if [ "$preset" = native ]; then
    # libgcov's own complaints go to a file: tests that check a program's exact error
    # output (one runs kvdump under a file-size limit, where the data cannot be
    # written) would otherwise see them.
    rm -f "$dir/gcov-errors.log"
    GCOV_ERROR_FILE="$root/$dir/gcov-errors.log" ctest --test-dir "$dir" --output-on-failure ||
      status=1
    if [ -s "$dir/gcov-errors.log" ]; then
      echo "   (libgcov could not write some data, see $dir/gcov-errors.log)"
    fi
  else
    GCOV_PREFIX=Z: ctest --test-dir "$dir" --output-on-failure --timeout 900 || status=1
    for prefix in "$dir"/wineprefix*/; do
      WINEPREFIX="$root/$prefix" wineserver -k >/dev/null 2>&1 || true
    done
  fi
  gcovr --root "$root" --gcov-executable "$gcov" "$dir" \
    --filter "$root/($product_dirs)/" --filter "$root/$dir/include-roots/" \
    --exclude-throw-branches --exclude-unreachable-branches \
    --json -o "$dir/coverage.json"
  reports+=("$preset=$dir/coverage.json")
  echo "   $dir: $((SECONDS - start))s"
done

python3 - "$root" "$product_dirs" "${reports[@]}" <<'EOF'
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
    for f in json.load(open(report))['files']:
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

maps = {}
for report in reports:
    name, path = report.split('=', 1)
    maps[name] = load(path)
titles = {'native': 'native tests', 'windows': 'Windows tests under Wine, current release',
          'windows-earlier': 'Windows tests under Wine, earlier release'}
summaries = {}
for name, files in maps.items():
    summaries[name] = table('coverage of the %s' % titles[name], files)
if 'windows' in maps and 'windows-earlier' in maps:
    summaries['both'] = table('coverage of the Windows tests, both releases together',
                              combine(maps['windows'], maps['windows-earlier']), per_file=False)

# The per-folder table of the README.
columns = [c for c in ('native', 'windows', 'windows-earlier', 'both') if c in summaries]
heads = {'native': 'native', 'windows': 'Windows, current', 'windows-earlier': 'Windows, earlier',
         'both': 'Windows, both releases'}
print('\n== per folder, lines / branches (%s), for the README' % date.today().isoformat())
print('| Folder | ' + ' | '.join(heads[c] for c in columns) + ' |')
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
EOF
if [ $status -ne 0 ]; then
  echo "coverage: some tests failed (above); their coverage is in the figures all the same" >&2
fi
exit $status
