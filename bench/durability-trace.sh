#!/usr/bin/env bash
# Traces one pass of bench/durability_trace (a start with a first-launch import, a Goodreads
# import, a backup mirrored into a cloud drive folder, a publish, a relocation and a quit) with
# strace, and lists every rename with whether the same thread then synced the folder it renamed
# into before its next rename.
#
#   bash bench/durability-trace.sh [build folder]      (default: build)
#
# Needs strace and the driver: ninja -C build durability_trace (configured with benchmarks on).
# Exits non-zero when a rename of the program's own files is not followed by its folder's sync.
set -u

build=${1:-build}
driver=$(realpath "$build/bench/durability_trace")
[ -x "$driver" ] || { echo "no driver at $build/bench/durability_trace" >&2; exit 2; }
command -v strace >/dev/null || { echo "strace is missing" >&2; exit 2; }
fixture=$(realpath "$(dirname "$0")/../tests/fixtures/predecessor_library.sql")

root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-trace.XXXXXX")
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" TMPDIR="$root/tmp"
export QUORVEL_LOG_PATH="$root/data/Quorvel/quorvel.log" QUORVEL_CREDENTIAL_BACKEND=file QT_QPA_PLATFORM=offscreen
export QUORVEL_CLOUD_DRIVE_DIR="$root/cloud"
unset QUORVEL_FAILURE_POINT QUORVEL_ENABLE_FAILURE_TESTS
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$TMPDIR" "$QUORVEL_CLOUD_DRIVE_DIR"

trace="$root/trace.txt"
if ! strace -f -y -o "$trace" -e trace=rename,renameat,renameat2,fsync,fdatasync,openat \
    "$driver" "$fixture" 2>"$root/driver.log"; then
    echo "the driver failed:" >&2
    cat "$root/driver.log" >&2
    echo "kept: $root" >&2
    exit 1
fi

python3 - "$trace" "$root" <<'PYTHON'
import os, re, sys

trace, root = sys.argv[1], sys.argv[2]
call = re.compile(r'^(\d+) +(\w+)\((.*)\) += (-?\d+)')
unfinished = re.compile(r'^(\d+) +(.*) <unfinished \.\.\.>$')
resumed = re.compile(r'^(\d+) +<\.\.\. (\w+) resumed>(.*)$')
quoted = re.compile(r'"((?:[^"\\]|\\.)*)"')
fdpath = re.compile(r'^\d+<(.*)>$')

def name(path):
    path = os.path.relpath(path, root)
    path = re.sub(r'[0-9a-f]{16}\.tmp$', 'X.tmp', path)
    path = re.sub(r'[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}', 'UUID', path)
    path = re.sub(r'\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z', 'STAMP', path)
    path = re.sub(r'\.quorvel\.md\.\d+\.tmp$', '.quorvel.md.PID.tmp', path)
    path = re.sub(r'[0-9a-f]{64}', 'HASH', path)
    return path

events = []
pending = {}
with open(trace) as lines:
    for line in lines:
        line = line.rstrip('\n')
        m = unfinished.match(line)
        if m:
            pending[m.group(1)] = m.group(2)
            continue
        m = resumed.match(line)
        if m and m.group(1) in pending:
            line = m.group(1) + ' ' + pending.pop(m.group(1)) + m.group(3)
        m = call.match(line)
        if m:
            events.append((m.group(1), m.group(2), m.group(3), int(m.group(4))))

step = 'before start'
renames = []  # [step, pid, source, target, synced]
open_renames = {}  # pid -> the thread's last rename still waiting for its folder's sync
for pid, function, arguments, result in events:
    if function == 'openat' and '/nonexistent/step ' in arguments:
        step = quoted.search(arguments).group(1).split('step ', 1)[1]
        continue
    if function.startswith('rename') and result == 0:
        paths = quoted.findall(arguments)
        entry = [step, pid, paths[0], paths[1], False]
        renames.append(entry)
        open_renames[pid] = entry
        continue
    if function in ('fsync', 'fdatasync') and pid in open_renames:
        m = fdpath.match(arguments.strip())
        entry = open_renames[pid]
        if m and m.group(1) == os.path.dirname(entry[3]):
            entry[4] = True
            del open_renames[pid]

def out_of_scope(source, target):
    # The lock folder moved aside before its deletion, and the log's rotation.
    return re.search(r'/\.Quorvel Locks/(Abandoned|Released) ', target) or target.endswith('quorvel.previous.log')

missing = 0
print('%-11s %-7s %s' % ('step', 'synced', 'rename'))
for step, pid, source, target, synced in renames:
    scope = out_of_scope(source, target)
    verdict = 'n/a' if scope else ('yes' if synced else 'NO')
    if not scope and not synced:
        missing += 1
    print('%-11s %-7s %s -> %s' % (step, verdict, name(source), name(target)))
folder_syncs = sum(1 for e in events if e[1] in ('fsync', 'fdatasync') and fdpath.match(e[2].strip())
                   and os.path.isdir(fdpath.match(e[2].strip()).group(1)))
print('renames: %d, followed by their folder sync: %d, out of scope: %d, not synced: %d'
      % (len(renames), sum(1 for r in renames if r[4]), sum(1 for r in renames if out_of_scope(r[2], r[3])), missing))
sys.exit(1 if missing else 0)
PYTHON
status=$?
if ((status == 0)); then rm -rf "$root"; else echo "kept: $root" >&2; fi
exit "$status"
