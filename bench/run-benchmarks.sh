#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo) and prints one table: each measure beside its baseline,
# their ratio and the goal (none for a figure shown only for scale). Times are medians of repeated
# runs (google-benchmark's median aggregate); the backup and warm-start figures take medians inside
# the benchmark itself.
#
#   bash bench/run-benchmarks.sh              build into build/ and run
#   BUILD_DIR=other REPETITIONS=7 bash bench/run-benchmarks.sh
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$source_dir/build}"
repetitions="${REPETITIONS:-5}"
jobs="${JOBS:-4}"

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_BUILD_BENCHMARKS=ON "${launcher[@]}" >/dev/null
ninja -C "$build_dir" -j"$jobs" import_bench store_bench backup_bench launch_cache_bench launch_cache_peak \
    model_start_bench text_layout_bench >/dev/null

# RESULTS_DIR keeps the JSON output of every run.
results="${RESULTS_DIR:-}"
if [[ -z "$results" ]]; then
    results="$(mktemp -d)"
    trap 'rm -rf "$results"' EXIT
fi
mkdir -p "$results"
export QT_QPA_PLATFORM=offscreen

# run <name> <binary> <filter> <repetitions>
run() {
    echo "running $1 ..." >&2
    "$build_dir/bench/$2" --benchmark_filter="$3" --benchmark_repetitions="$4" \
        --benchmark_report_aggregates_only=true --benchmark_format=json \
        --benchmark_out="$results/$1.json" --benchmark_out_format=json >/dev/null
}

run import import_bench '^BM_Goodreads' "$repetitions"
run read store_bench '^BM_(SortedBookRead|ReloadUnchangedCovers)' "$repetitions"
run backup backup_bench '^BM_BackUpDatabase/' 1
run launch launch_cache_bench '^BM_(LaunchCacheSave|RawSnapshotWrite|WarmStartPeakMemory)' 1
run start model_start_bench '^BM_ModelStartToReady/' "$repetitions"
run text text_layout_bench '^BM_' "$repetitions"

python3 - "$results" <<'EOF'
import json, pathlib, re, sys

folder = pathlib.Path(sys.argv[1])
runs = {}
for path in folder.glob("*.json"):
    try:
        entries = json.loads(path.read_text())["benchmarks"]
    except (ValueError, KeyError):
        continue
    for entry in entries:
        # Repeated runs give aggregates: keep the median; a single run stands as it is.
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
            continue
        # Named without the run settings: BM_SortedBookRead/covers:1, say.
        runs[re.sub(r"/(iterations:\d+|repeats:\d+|manual_time|real_time)", "", entry["run_name"])] = entry

def ms(name):
    entry = runs[name]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
    return entry["real_time"] * scale

def counter(name, key):
    return runs[name][key]

rows = []
def row(measure, ours, baseline, unit, goal):
    rows.append((measure, f"{ours:.1f} {unit}", f"{baseline:.1f} {unit}", ours / baseline, goal))

def attempt(build):
    try:
        build()
    except KeyError as missing:
        rows.append((f"(missing result {missing})", "-", "-", None, None))

attempt(lambda: row("Goodreads import 5,000 books, empty library (vs plain SQLite)",
    ms("BM_GoodreadsImportIntoNewLibrary"),
    ms("BM_GoodreadsPlainSQLiteIntoNewLibrary"), "ms", 1.5))
attempt(lambda: row("Goodreads import 5,000 books, same batch again (vs plain SQLite)",
    ms("BM_GoodreadsImportSameBatchAgain"),
    ms("BM_GoodreadsPlainSQLiteSameBatchAgain"), "ms", 1.5))
for covers, label in ((0, "without"), (1, "with 50 KB")):
    name = f"BM_SortedBookRead/covers:{covers}"
    attempt(lambda: row(f"sorted read 10,000 books {label} covers (vs raw C read)",
        ms(name), counter(name, "raw_ms"), "ms", 1.3))
attempt(lambda: row("backup + verify (vs sqlite3 .backup + sha256sum)",
    counter("BM_BackUpDatabase", "backup_ms"),
    counter("BM_BackUpDatabase", "cli_ms"), "ms", 1.3))
attempt(lambda: row("launch-cache save 50,000 books (vs 10,000)",
    ms("BM_LaunchCacheSave/books:50000"), ms("BM_LaunchCacheSave/books:10000"), "ms", 6))
for books in (10000, 50000):
    attempt(lambda: row(f"launch-cache save {books:,} books (vs raw write of its texts and covers)",
        ms(f"BM_LaunchCacheSave/books:{books}"), ms(f"BM_RawSnapshotWrite/books:{books}"), "ms", None))
attempt(lambda: row("reload of 10,000 unchanged books, 34 KB covers (vs raw step through the rows)",
    ms("BM_ReloadUnchangedCovers"), counter("BM_ReloadUnchangedCovers", "raw_ms"), "ms", 1.3))
attempt(lambda: row("the same reload copying every cover (vs raw step through the rows)",
    counter("BM_ReloadUnchangedCovers", "copying_ms"), counter("BM_ReloadUnchangedCovers", "raw_ms"), "ms", None))
attempt(lambda: row("whole warm start peak memory, 10,000 books, 50 KB covers (vs raw read)",
    counter("BM_WarmStartPeakMemory", "warm_start_MB"),
    counter("BM_WarmStartPeakMemory", "raw_read_MB"), "MB", 1.4))
attempt(lambda: row("model start to ready, 10,000 books (vs raw read)",
    ms("BM_ModelStartToReady"),
    counter("BM_ModelStartToReady", "raw_ms"), "ms", 2))

for size, label in ((1000000, "1 MB"), (10000000, "10 MB")):
    attempt(lambda: row(f"{label} pasted into Notes on one line (vs in 80-character lines)",
        ms(f"BM_PasteIntoNotes/bytes:{size}/short_lines:0"), ms(f"BM_PasteIntoNotes/bytes:{size}/short_lines:1"), "ms", 3))
attempt(lambda: row("a key after 1 MB pasted on one line (vs in 80-character lines)",
    ms("BM_KeyAfterPaste/short_lines:0"), ms("BM_KeyAfterPaste/short_lines:1"), "ms", None))
attempt(lambda: row("opening notes of 1 MB on one line (vs in 80-character lines)",
    ms("BM_OpenNotes/short_lines:0"), ms("BM_OpenNotes/short_lines:1"), "ms", 2))
attempt(lambda: row("opening a summary of 1 MB on one line (vs in 80-character lines)",
    ms("BM_OpenSummary/short_lines:0"), ms("BM_OpenSummary/short_lines:1"), "ms", None))

header = ("measure", "ours", "baseline", "ratio", "goal")
table = [header] + [(m, o, b, "-" if r is None else f"{r:.2f}x", "-" if g is None else f"<= {g:g}x")
    for m, o, b, r, g in rows]
widths = [max(len(line[i]) for line in table) for i in range(5)]
for index, line in enumerate(table):
    print(" | ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)))
    if index == 0:
        print("-|-".join("-" * w for w in widths))
missed = [m for m, _, _, r, g in rows if r is None or (g is not None and not r <= g)]
print()
print("every goal met" if not missed else "goals missed: " + "; ".join(missed))

# Each edit of one long line: a plain QPlainTextEdit's time / the Notes field's, in ms, and the
# shortest line at which the plain field's edit passes 100 ms.
edits = (("open_ms", "set text"), ("paste_ms", "paste"), ("undo_ms", "undo paste"),
    ("key_end_ms", "key at end"), ("backspace_end_ms", "BS at end"), ("key_middle_ms", "key in middle"),
    ("backspace_middle_ms", "BS in middle"), ("undo_backspace_ms", "undo BS"), ("click_ms", "click"))
lengths = sorted({int(m.group(1)) for name in runs
    for m in [re.fullmatch(r"BM_LongLineEdits/plain:\d/spaced:\d/chars:(\d+)", name)] if m})
def edit_ms(plain, spaced, length, key):
    entry = runs.get(f"BM_LongLineEdits/plain:{plain}/spaced:{spaced}/chars:{length}")
    if entry is None or entry.get("error_occurred") or key not in entry:
        return None
    return entry[key]
for spaced, label in ((0, "without a space"), (1, "with a space every 8 characters")):
    if not lengths:
        break
    print()
    print(f"one line {label}: plain QPlainTextEdit / Notes field, ms (median; - not run)")
    table = [["characters"] + [title for _, title in edits]]
    for length in lengths:
        cells = [f"{length:,}"]
        for key, _ in edits:
            plain, ours = edit_ms(1, spaced, length, key), edit_ms(0, spaced, length, key)
            cells.append(f"{'-' if plain is None else f'{plain:.0f}'} / {'-' if ours is None else f'{ours:.0f}'}")
        table.append(cells)
    first = ["plain > 100 ms from"]
    for key, _ in edits:
        over = [n for n in lengths if (edit_ms(1, spaced, n, key) or 0) > 100]
        measured = [n for n in lengths if edit_ms(1, spaced, n, key) is not None]
        first.append(f"{over[0]:,}" if over else (f"not to {max(measured):,}" if measured else "-"))
    table.append(first)
    widths = [max(len(line[i]) for line in table) for i in range(len(table[0]))]
    for index, line in enumerate(table):
        print(" | ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)))
        if index == 0:
            print("-|-".join("-" * w for w in widths))
EOF
