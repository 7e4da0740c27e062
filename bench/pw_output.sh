#!/usr/bin/env bash
# The native PipeWire output on its own: bench_pw_output (audio/PipeWireOutput driven by a
# tone source, no engine) on a private PipeWire with a null sink, per quantum asked for, on a
# quiet machine and under load. Prints a Markdown section on stdout (bench/RESULTS.md keeps
# the one the default quantum was chosen from).
#
#   PW_FRAMES="64 128 256"     node.latency asked for, frames at 44.1 kHz (the graph runs at
#                              48 kHz and rounds to a power of two: 64, 128, 256)
#   PW_SECONDS=120             steady tone per quantum and machine state
#   PW_LOADS="quiet loaded"    loaded: a parallel build of this project on every core
#   PW_LOAD=build              or "spin": one busy loop per core instead of the build
#   PW_TRIGGERS=300            publish -> sound, triggers per quantum (0: no latency part)
#   PW_TRIGGER_FRAMES="128 256" quanta of the latency part
#   PW_WAKEUP_SECONDS=60       the machine's own real-time wake-ups per machine state (0: none)
#
# The underrun part: the output plays a steady 440 Hz tone; `parec` records the sink's
# monitor and bench_gaps counts every run of >= 1 ms of silence (a cycle the sink got
# nothing of ours). Beside it, what the output counted itself (renders that ended after the
# cycle's deadline, cycles the graph ran without calling us) and PipeWire's own view through
# its profiler (samples in which our node had not finished, as pw-top's ERR column counts
# them, and the driver's xrun counter).
# The wake-up part: the machine itself, no sound server: a SCHED_FIFO thread at PipeWire's
# priority sleeps to every whole millisecond and counts how late it wakes; a thread woken later
# than a cycle misses it whatever it runs, so this bounds every quantum from below.
# The latency part: one trigger every 300 ms through a private mosquitto; the output starts a
# 150 ms tone in its first render after each; bench_onsets_pw stamps the onsets on the sink.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/private-pipewire.sh"
BUILD=$ROOT/build-bench
PW_FRAMES=${PW_FRAMES:-"64 128 256"}
PW_SECONDS=${PW_SECONDS:-120}
PW_LOADS=${PW_LOADS:-"quiet loaded"}
PW_LOAD=${PW_LOAD:-build}
PW_TRIGGERS=${PW_TRIGGERS:-300}
PW_TRIGGER_FRAMES=${PW_TRIGGER_FRAMES:-"128 256"}
PW_WAKEUP_SECONDS=${PW_WAKEUP_SECONDS:-60}

log() { echo "[pw_output $(date +%H:%M:%S)] $*" >&2; }

"$ROOT/scripts/deps.sh" bench >&2
log "building Release in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUVEDID_TESTS=OFF \
  -DVUVEDID_BENCH=ON >/dev/null
cmake --build "$BUILD" --target bench_pw_output bench_onsets_pw bench_pub bench_stats bench_gaps \
  >/dev/null
B=$BUILD/bench
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)

WORK=$(mktemp -d /tmp/vuvedid-pwout.XXXXXX)
PIDS=()
PW_PID=
LOAD_PID=
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  if [[ -n "$PW_PID" ]]; then kill -- -"$PW_PID" 2>/dev/null || true; fi
  if [[ -n "$LOAD_PID" ]]; then kill -- -"$LOAD_PID" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap cleanup EXIT
log "work folder $WORK"

# A private PipeWire (its own session bus, wireplumber, pipewire-pulse) with the null sink
# "nullout" as the default, in one process group.
start_private_pipewire "$WORK/pw"

start_load() {
  if [[ $PW_LOAD == spin ]]; then
    setsid bash -c 'for _ in $(seq 1 "$(nproc)"); do (while :; do :; done) & done; wait' &
  else
    cmake -S "$ROOT" -B "$WORK/loadbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVUVEDID_TESTS=ON \
      >/dev/null
    CCACHE_DISABLE=1 setsid bash -c 'while :; do ninja -C "$1" -j"$(nproc)" clean >/dev/null; ninja -C "$1" -j"$(nproc)" >/dev/null 2>&1; done' \
      load "$WORK/loadbuild" &
  fi
  LOAD_PID=$!
  sleep 5
}
stop_load() {
  [[ -n "$LOAD_PID" ]] && kill -- -"$LOAD_PID" 2>/dev/null || true
  wait "$LOAD_PID" 2>/dev/null || true
  LOAD_PID=
}
kv() { awk -v k="$1" '{ for (i = 1; i < NF; i += 2) if ($i == k) print $(i + 1) }' "$2"; }

load_name() { [[ $1 == quiet ]] && echo quiet || echo "loaded ($PW_LOAD)"; }

UNDER=$WORK/under.md
WAKE=$WORK/wakeups.md
: >"$UNDER"
: >"$WAKE"
for load in $PW_LOADS; do
  [[ $load == loaded ]] && start_load
  if ((PW_WAKEUP_SECONDS > 0)); then
    log "wake-ups, $load, ${PW_WAKEUP_SECONDS}s"
    la0=$(cut -d' ' -f1 /proc/loadavg)
    "$B/bench_pw_output" --wakeups "$PW_WAKEUP_SECONDS" >"$WORK/wake-$load.txt"
    la1=$(cut -d' ' -f1 /proc/loadavg)
    w=$WORK/wake-$load.txt
    echo "| $(load_name "$load") | $(kv realtime "$w") | $(kv wakeups "$w") | $(kv late_ms_p50 "$w") | $(kv late_ms_p99 "$w") | $(kv late_ms_max "$w") | $(kv over_1.3ms "$w") | $(kv over_2.7ms "$w") | $(kv over_5.3ms "$w") | $la0 / $la1 |" >>"$WAKE"
  fi
  for frames in $PW_FRAMES; do
    d=$WORK/under-$load-$frames
    mkdir -p "$d"
    log "underruns: $frames frames, $load, ${PW_SECONDS}s"
    parec -d nullout.monitor --raw --format=s16le --rate=44100 --channels=2 >"$d/rec.raw" &
    REC=$!
    sleep 1
    la0=$(cut -d' ' -f1 /proc/loadavg)
    "$B/bench_pw_output" --frames "$frames" --seconds "$PW_SECONDS" >"$d/out.txt" 2>"$d/err.txt"
    la1=$(cut -d' ' -f1 /proc/loadavg)
    kill "$REC" 2>/dev/null || true
    wait "$REC" 2>/dev/null || true
    read -r _ secs _ gaps _ longest < <("$B/bench_gaps" "$d/rec.raw")
    o=$d/out.txt
    echo "| $frames | $(load_name "$load") | $(kv quantum "$o") | $(kv realtime "$o") | $(kv cycles "$o") | $(kv late "$o") | $(kv skipped "$o") | $(kv node_errors "$o") of $(kv profiler_samples "$o") | $(kv graph_xruns "$o") | $secs | $gaps | $longest | $(kv lead_ms_p50 "$o") | $la0 / $la1 |" >>"$UNDER"
    rm -f "$d/rec.raw"
  done
  [[ $load == loaded ]] && stop_load
done

LAT=$WORK/latency.md
: >"$LAT"
if ((PW_TRIGGERS > 0)); then
  BROKER_LOG=$WORK/broker.log
  . "$ROOT/bench/broker.sh"
  broker_started() { PIDS+=("$1"); }
  PORT=$(free_port)
  start_broker "$WORK" "$PORT" "max_queued_messages 0"
  for load in $PW_LOADS; do
    [[ $load == loaded ]] && start_load
    for frames in $PW_TRIGGER_FRAMES; do
      d=$WORK/lat-$load-$frames
      mkdir -p "$d"
      log "latency: $frames frames, $load, $PW_TRIGGERS triggers"
      span=$((PW_TRIGGERS * 300 / 1000 + 20))
      "$B/bench_onsets_pw" nullout "$span" >"$d/onsets.txt" 2>"$d/onsets.err" &
      REC=$!
      "$B/bench_pw_output" --frames "$frames" --seconds "$span" --trigger "$PORT" room/cmd \
        >"$d/out.txt" 2>"$d/err.txt" &
      OUT=$!
      PIDS+=("$REC" "$OUT")
      for _ in $(seq 1 100); do grep -q ready "$d/out.txt" 2>/dev/null && break; sleep 0.1; done
      sleep 2
      la0=$(cut -d' ' -f1 /proc/loadavg)
      "$B/bench_pub" "$PORT" room/cmd trigger "$PW_TRIGGERS" 300 x >"$d/pub.txt"
      la1=$(cut -d' ' -f1 /proc/loadavg)
      sleep 1
      kill "$OUT" "$REC" 2>/dev/null || true
      wait "$OUT" "$REC" 2>/dev/null || true
      row=$("$B/bench_stats" onsets "$frames frames, $(load_name "$load")" "$d" 2>/dev/null)
      echo "$row $(kv underruns "$d/out.txt") | $la0 / $la1 |" >>"$LAT"
    done
    [[ $load == loaded ]] && stop_load
  done
fi

pkgver() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "n/a"; }
echo "Produced by \`bench/pw_output.sh\` (PW_FRAMES=\"$PW_FRAMES\" PW_SECONDS=$PW_SECONDS PW_LOADS=\"$PW_LOADS\" PW_LOAD=$PW_LOAD PW_TRIGGERS=$PW_TRIGGERS PW_TRIGGER_FRAMES=\"$PW_TRIGGER_FRAMES\" PW_WAKEUP_SECONDS=$PW_WAKEUP_SECONDS) on $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores, PipeWire $(pkgver pipewire), WirePlumber $(pkgver wireplumber)."
if [[ -s $WAKE ]]; then
  echo
  echo "The machine's real-time wake-ups (no sound server; ${PW_WAKEUP_SECONDS} s of 1 ms sleeps at SCHED_FIFO 88):"
  echo
  echo "| machine | real-time | wake-ups | late p50 ms | p99 ms | max ms | later than 1.3 ms (64 frames) | 2.7 ms (128) | 5.3 ms (256) | load average start / end |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  cat "$WAKE"
fi
echo
echo "Underruns with a steady tone, ${PW_SECONDS} s per row:"
echo
echo "| asked | machine | frames per render | real-time | cycles | late | skipped | PipeWire: node unfinished (profiler samples) | PipeWire: driver xruns | s recorded | gaps >= 1 ms | longest ms | heard lead p50 ms | load average start / end |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
cat "$UNDER"
if [[ -s $LAT ]]; then
  echo
  echo "Publish -> sound on the sink, one trigger every 300 ms (the output alone: no engine, no decoding):"
  echo
  echo "| quantum, machine | triggers heard | missed | p50 | p90 | p99 | max | output's underruns | load average start / end |"
  echo "|---|---|---|---|---|---|---|---|---|"
  cat "$LAT"
fi
