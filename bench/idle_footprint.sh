#!/usr/bin/env bash
# Idle footprint of the program against a minimal Qt Quick window, both from the release preset, on a
# virtual X display. The program signs in to the stand-in service with its demo account and stays
# KESTRIX_BENCH_SECONDS (60) each with the dashboard on screen, with the settings tab on screen and with
# the window hidden; the minimal window stays as long. Prints CPU % and resident memory of each, the
# time from process start to the first frame and the CPU time spent until then (medians of
# KESTRIX_BENCH_LAUNCHES launches, 5), and the ratios to the minimal window. On a busy machine the wall
# clock follows the load; the CPU time is the steadier figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
seconds=${KESTRIX_BENCH_SECONDS:-60}
launches=${KESTRIX_BENCH_LAUNCHES:-5}
settle=3

if [ -z "${KESTRIX_BENCH_INSIDE:-}" ]; then
    cd "$root"
    cmake --preset release >/dev/null
    cmake --build build/release --target ferrowin_kestrix kestrix-service minimal_window -j2
    exec env KESTRIX_BENCH_INSIDE=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

program="$build/src/host/ferrowin_kestrix"
minimal="$build/bench/minimal_window/minimal_window"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A runtime folder of its own, so that a copy of the program running elsewhere is not the one shown.
mkdir -m 700 "$work/runtime"
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
ticks_per_second=$(getconf CLK_TCK)

now_ns() { date +%s%N; }
# User + system CPU ticks of a process (fields 14 and 15 of its stat line, counted after the name).
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# Waits up to $3 seconds for a line starting with $2 in file $1 and prints it.
wait_line() {
    local deadline=$((SECONDS + $3))
    until grep -m1 "^$2" "$1" 2>/dev/null; do
        if ((SECONDS > deadline)); then
            echo "no \"$2\" within $3 s; output so far:" >&2
            cat "$1" >&2
            exit 1
        fi
        sleep 0.05
    done
}
# CPU % and RSS (KiB) of a process over the next $seconds seconds.
measure() {
    local t0 c0 t1 c1
    t0=$(now_ns)
    c0=$(cpu_ticks "$1")
    sleep "$seconds"
    t1=$(now_ns)
    c1=$(cpu_ticks "$1")
    echo "$(awk -v c=$((c1 - c0)) -v hz="$ticks_per_second" -v ns=$((t1 - t0)) \
        'BEGIN {printf "%.2f", c / hz / (ns / 1e9) * 100}') $(rss_kib "$1")"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# The stand-in service on a free port.
mkdir -p "$work/service"
"$build/tools/kestrix-service/kestrix-service" --dir "$work/service" --port 0 >"$work/service.log" 2>&1 &
pids+=($!)
address=$(wait_line "$work/service.log" "kestrix-service on" 20 | sed 's|.*https://||')
export KESTRIX_SERVICE="$address" KESTRIX_SERVICE_CA="$work/service/ca.pem"
account="demo@ferrowin.local kestrix-demo"

# First frames: each launch as a new user, the program and the minimal window in turn.
: >"$work/frames-program" >"$work/frames-minimal" >"$work/cpu-program" >"$work/cpu-minimal"
for ((i = 0; i < launches; i++)); do
    for which in program minimal; do
        out="$work/launch-$which-$i"
        t0=$(now_ns)
        if [ "$which" = program ]; then
            LOCALAPPDATA="$work/launch-data-$i" KESTRIX_BENCH_SCRIPT="$account 600" "$program" >"$out" 2>&1 &
        else
            "$minimal" >"$out" 2>&1 &
        fi
        pid=$!
        read -r _ frame cpu < <(wait_line "$out" "first-frame" 30)
        echo $(((frame - t0) / 1000)) >>"$work/frames-$which"
        echo "$cpu" >>"$work/cpu-$which"
        kill "$pid"
        wait "$pid" 2>/dev/null || true
    done
done
frame_program=$(median <"$work/frames-program")
frame_minimal=$(median <"$work/frames-minimal")
cpu_frame_program=$(median <"$work/cpu-program")
cpu_frame_minimal=$(median <"$work/cpu-minimal")

# The minimal window at rest.
"$minimal" >"$work/minimal.out" 2>&1 &
pid=$!
pids+=("$pid")
wait_line "$work/minimal.out" "first-frame" 30 >/dev/null
sleep "$settle"
read -r cpu_minimal rss_minimal < <(measure "$pid")
kill "$pid"

# The program, signed in, through its three phases.
LOCALAPPDATA="$work/data" KESTRIX_BENCH_SCRIPT="$account $((seconds + settle + 2))" "$program" >"$work/program.out" 2>&1 &
pid=$!
pids+=("$pid")
results=()
for phase in dashboard other-tab hidden; do
    wait_line "$work/program.out" "phase $phase" 60 >/dev/null
    sleep "$settle"
    read -r cpu rss < <(measure "$pid")
    results+=("$phase $cpu $rss")
done
wait_line "$work/program.out" "done" 30 >/dev/null

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo
ms() { awk -v us="$1" 'BEGIN {printf "%.0f ms", us / 1000}'; }
echo "first frame, wall clock from process start (median of $launches): program $(ms "$frame_program")," \
    "minimal $(ms "$frame_minimal"), ratio $(ratio "$frame_program" "$frame_minimal") (target <= 1.3)"
echo "first frame, CPU time used until then (median of $launches): program $(ms "$cpu_frame_program")," \
    "minimal $(ms "$cpu_frame_minimal"), ratio $(ratio "$cpu_frame_program" "$cpu_frame_minimal")"
echo "minimal window: CPU ${cpu_minimal} %, RSS $((rss_minimal / 1024)) MiB"
# Frames drawn in each phase, from the counts printed at the start of each phase and at the end.
frames_at() { grep -m1 "^$1" "$work/program.out" | sed 's/.*frames=//'; }
declare -A frames=(
    [dashboard]=$(($(frames_at "phase other-tab") - $(frames_at "phase dashboard")))
    [other-tab]=$(($(frames_at "phase hidden") - $(frames_at "phase other-tab")))
    [hidden]=$(($(frames_at "done") - $(frames_at "phase hidden")))
)
for line in "${results[@]}"; do
    read -r phase cpu rss <<<"$line"
    case $phase in
    dashboard) target="CPU target <= 2 %" ;;
    hidden) target="CPU target <= 0.5 %" ;;
    *) target="" ;;
    esac
    echo "program, $phase: CPU ${cpu} %, RSS $((rss / 1024)) MiB, RSS ratio $(ratio "$rss" "$rss_minimal")" \
        "(target <= 1.6)${target:+; $target}; ${frames[$phase]} frames in $((seconds + settle + 2)) s"
done
