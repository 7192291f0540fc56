#!/usr/bin/env bash
# Kills the library worker with SIGKILL at random moments, restarts the store as after a crash and
# checks after every restart: the library passes PRAGMA integrity_check, every title the worker
# acknowledged is there, and none of the files a kill leaves behind is left, in the mirror folder
# of the cloud drive and the locks folder included.
#
#   bash bench/kill-loop.sh [runs] [build folder]      (defaults: 200, build)
#
# Needs the worker built: ninja -C build kill_loop_worker (configured with benchmarks on).
# Everything happens in a fresh temporary folder, kept when a run fails.
set -u

runs=${1:-200}
build=${2:-build}
worker=$(realpath "$build/bench/kill_loop_worker")
[ -x "$worker" ] || { echo "no worker at $build/bench/kill_loop_worker" >&2; exit 2; }

root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-kill-loop.XXXXXX")
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" TMPDIR="$root/tmp"
export QUORVEL_LOG_PATH="$root/data/Quorvel/quorvel.log" QUORVEL_CREDENTIAL_BACKEND=file QT_QPA_PLATFORM=offscreen
# Backups are mirrored into this cloud drive.
export QUORVEL_CLOUD_DRIVE_DIR="$root/cloud"
unset QUORVEL_FAILURE_POINT QUORVEL_ENABLE_FAILURE_TESTS
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$TMPDIR" "$QUORVEL_CLOUD_DRIVE_DIR"
support="$XDG_DATA_HOME/Quorvel"
backups="$support/Database Backups"
mirror="$QUORVEL_CLOUD_DRIVE_DIR/Quorvel/Database Backups"
locks="$support/.Quorvel Locks"
acks="$root/acks.txt"
: >"$acks"

# The leftovers of the kinds the start-up removes, one line each (as "kind: path").
leftovers() {
    find "$support" "$TMPDIR" -name '.*.tmp' -printf 'temporary: %p\n' 2>/dev/null
    find "$TMPDIR" -maxdepth 1 -name 'Quorvel-Audible-*' -printf 'snapshot: %p\n' 2>/dev/null
    find "$mirror" -maxdepth 1 -name '.*.tmp' -printf 'mirror: %p\n' 2>/dev/null
    find "$locks" -mindepth 1 -maxdepth 1 \( -name 'Abandoned *' -o -name 'Released *' \) \
        -printf 'moved-lock: %p\n' 2>/dev/null
    if [ -d "$backups" ]; then
        find "$backups" -maxdepth 1 \( -name 'Quorvel Database *.db-wal' -o -name 'Quorvel Database *.db-shm' \
            -o -name 'Quorvel Database *.db-journal' \) -printf 'companion: %p\n'
        find "$backups" -maxdepth 1 -name 'Quorvel Database *.db.incomplete' -printf 'marker: %p\n'
        find "$backups" -maxdepth 1 -name 'Quorvel Database *.db.manifest.json' -print0 |
            while IFS= read -r -d '' manifest; do
                [ -e "${manifest%.manifest.json}" ] || echo "manifest: $manifest"
            done
    fi
}

made=0
second=0
failed=0
waits=0
declare -A left
for ((run = 1; run <= runs; run++)); do
    "$worker" work >>"$acks" 2>>"$root/worker.log" &
    pid=$!
    # Mostly within the first second (start-up and the first steps), now and then much later.
    if ((RANDOM % 5 == 0)); then delay=$((RANDOM % 3000 + 1000)); else delay=$((RANDOM % 1000 + 20)); fi
    sleep "$(printf '0.%03d' $((delay % 1000)))"
    sleep $((delay / 1000))
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    made=$((made + 1))
    # Now and then a second kill inside the recovering start-up: clearing the dead owner's lock,
    # the sweep, the first steps.
    if ((RANDOM % 4 == 0)); then
        "$worker" work >>"$acks" 2>>"$root/worker.log" &
        pid=$!
        sleep "$(printf '0.%03d' $((RANDOM % 80 + 5)))"
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        second=$((second + 1))
    fi

    while IFS= read -r line; do
        [ -n "$line" ] || continue
        left[${line%%:*}]=$((${left[${line%%:*}]:-0} + 1))
        echo "$line" >>"$root/left.log"
    done < <(leftovers)

    if ! "$worker" check "$acks" >"$root/check.log" 2>&1; then
        echo "run $run: check failed after a kill at ${delay} ms:" >&2
        cat "$root/check.log" >&2
        failed=$((failed + 1))
        break
    fi
    grep -q "waited for a lock" "$root/check.log" && waits=$((waits + 1))
    remaining=$(leftovers)
    if [ -n "$remaining" ]; then
        echo "run $run: left after the restart (kill at ${delay} ms):" >&2
        echo "$remaining" >&2
        failed=$((failed + 1))
        break
    fi
done

echo "runs: $made (with a second kill in the start-up: $second), failed: $failed, $(tail -n 1 "$root/check.log")"
echo -n "left by the kills and removed by the next start-up:"
for kind in temporary snapshot companion marker manifest mirror moved-lock; do echo -n " $kind ${left[$kind]:-0}"; done
echo
if [ -s "$root/left.log" ]; then
    # One line per name, random parts shown as X.
    sed -E 's#^([a-z-]+): .*/#\1: #; s/[0-9a-f]{16}\.tmp$/X.tmp/; s/[0-9A-F-]{36}$/X/; s/[0-9T:.-]{23}Z/X/' \
        "$root/left.log" | sort | uniq -c | sort -rn
fi
echo "restarts that waited out a lock folder without an owner: $waits"
echo "backups in the mirror folder: $(find "$mirror" -maxdepth 1 -name 'Quorvel Database *.db' 2>/dev/null | wc -l)"
echo "worker errors: $(grep -c . "$root/worker.log")"
if ((failed == 0)); then rm -rf "$root"; else echo "kept: $root"; fi
((failed == 0))
