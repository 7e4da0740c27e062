#!/usr/bin/env bash
# Builds a Release binary and the bench tools, starts a private mosquitto on 127.0.0.1 at a
# free port (and, for the side-by-side run, a private PulseAudio with a null sink), runs
# every benchmark and writes bench/RESULTS.md. See bench/README.md for what each figure is.
#
# Durations and repeats (environment):
#   FX_COUNT=200 FX_INTERVAL_MS=300 FX_REPEATS=2   effect triggers per run, runs per buffer size
#   FX_BUFFERS="256 512 1024"                     device buffer sizes of the effect latency runs
#   CMP_BUFFER=256                                   our device buffer in the side-by-side run
#   CMP_SERVERS="pulse" CMP_LOADS="quiet"          the side-by-side runs: each sound server
#                                                    (pulse: PulseAudio, pipewire: PipeWire with its
#                                                    pulse server) on a quiet machine and/or under
#                                                    load (a parallel build on every core); the
#                                                    quiet runs add the server's floor and the script
#   CMP_DRIVERS="pipewire pulseaudio"                SDL drivers tried on PipeWire (on PulseAudio:
#                                                    pulseaudio); the status part uses the first
#   CMP_COUNT=$FX_COUNT                              triggers per program in the side-by-side runs
#   CMP_FLOOR_MS="5 20"                              how far ahead the floor client keeps its stream
#                                                    (one floor run each; empty: none)
#   CMP_FLOOR_PW_FRAMES="64 256"                     on PipeWire also a floor client on its own
#                                                    protocol, asking the graph for this quantum
#                                                    (frames at 44.1 kHz; one run each)
#   CMP_SERVER=pulse CMP_LOAD=0                      the status part's server and load (1: under
#                                                    load); also the defaults of CMP_SERVERS/LOADS
#   MUSIC_RUNS=50                                    play:room starts
#   BURST_COUNT=10000 BURST_REPEATS=3                commands per burst, bursts per QoS
#   IDLE_SECONDS=300 PLAY_SECONDS=120                the cost measurements (dummy driver)
#   COST_SERVERS="dummy pulse pipewire" COST_SERVER_SECONDS=60  where the cost is measured, and
#                                                    the idle and playing windows on a server
#   LOG_DAYS=30                                      the month of logs
#   UNDERRUN_SECONDS=600 UNDERRUN_BUFFERS="256 512 1024 2048"  music + four effects on a private
#                                                    PulseAudio null sink per buffer, quiet and
#                                                    under load (a parallel build on every core)
#   UNDERRUN_LOADS="quiet loaded" UNDERRUN_SERVER=pulse UNDERRUN_DRIVER=pulseaudio  which of the
#                                                    dropout runs, on which server and SDL driver
#   CREATE_TRIES=3                                   cold-cache stream creations per file size
#   APP_ENV="PULSE_LATENCY_MSEC=30"                  extra environment for this program in the
#                                                    side-by-side and dropout parts
#   ROOMS=50 ROOM_FX=20                              rooms on one broker, effects each must hear
#   STATUS_FX=200 STATUS_INTERVAL_MS=400             effects per run of the status part (a room
#                                                    without and with "[status] topic", one
#                                                    null sink of CMP_SERVER, SDL pulseaudio there or
#                                                    on PipeWire CMP_DRIVERS' first driver,
#                                                    CMP_BUFFER frames)
#   PULSEOUT_VARIANTS="ours@@"                       the PulseAudio output alone (bench_pulse_output,
#                                                    a tone source, no engine): "label@@arguments"
#                                                    entries separated by ";" (queue=MS request=MS
#                                                    margin=US burst=N refill=US adjust=0|1
#                                                    rewrites=0|1)
#   PULSEOUT_LOADS="quiet loaded" PULSEOUT_FLOOR_MS="5 10"  its runs, each beside bench_floor at
#                                                    these queues
#   PULSEOUT_SOAK_SECONDS=600 PULSEOUT_SOAK_LOADS="loaded"  its dropout runs (a steady bed and a
#                                                    trigger every FX_INTERVAL_MS throughout)
#   ASI_SERVERS="pulse pipewire" ASI_LOADS="quiet loaded"  the as-installed part (PARTS=asinstalled):
#                                                    the room with no [audio] keys and no audio
#                                                    variables, on each server, quiet and loaded,
#                                                    beside the server's floor and the one-liner
#   ASI_COUNT=${CMP_COUNT:-1000}                     its triggers per program
#   ASI_ARGS=--headless                              how the room is started there (start: the window)
#   ASI_FLOOR_MS="5 20" ASI_FLOOR_MS_PW=""           its pulse-protocol floors on PulseAudio / PipeWire
#   ASI_FLOOR_PW_FRAMES="64 256"                     its native floors on PipeWire (quantum, frames)
#   ASI_OTHERS_LOADED=1                              the floors and the one-liner under load too
#                                                    (0: ours alone there)
#   ASI_UNDERRUN_LOADS=loaded                        its dropout runs, UNDERRUN_SECONDS each
#   ASI_PARTS="compare underrun cost"                which of its runs (cost: COST_SERVER_SECONDS
#                                                    idle and playing, beside part 5's setup)
#   ASI_INI_EXTRA=""                                 lines for the room's MQTT.ini there ("\n"
#                                                    between them), to measure a setting an
#                                                    installer may choose; the report names them
#   PARTS="fx compare status music burst cost logs underrun create rooms"  which benchmarks to run
#                                                    (asinstalled, pulseout: only when named)
#   RESULTS=bench/RESULTS.md                         where the report goes
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
FX_COUNT=${FX_COUNT:-200}
FX_INTERVAL_MS=${FX_INTERVAL_MS:-300}
FX_REPEATS=${FX_REPEATS:-2}
CMP_BUFFER=${CMP_BUFFER:-256}
APP_ENV=${APP_ENV:-}
CMP_SERVER=${CMP_SERVER:-pulse}
CMP_DRIVERS=${CMP_DRIVERS:-"pipewire pulseaudio"}
CMP_LOAD=${CMP_LOAD:-0}
CMP_SERVERS=${CMP_SERVERS:-$CMP_SERVER}
CMP_LOADS=${CMP_LOADS:-$([[ $CMP_LOAD == 1 ]] && echo loaded || echo quiet)}
# Empty: no floor runs.
CMP_FLOOR_MS=${CMP_FLOOR_MS-"5 20"}
CMP_FLOOR_PW_FRAMES=${CMP_FLOOR_PW_FRAMES-"64 256"}
# The as-installed part's triggers: CMP_COUNT when given, else the 1000 its targets are set for.
ASI_COUNT=${ASI_COUNT:-${CMP_COUNT:-1000}}
CMP_COUNT=${CMP_COUNT:-$FX_COUNT}
MUSIC_RUNS=${MUSIC_RUNS:-50}
BURST_COUNT=${BURST_COUNT:-10000}
BURST_REPEATS=${BURST_REPEATS:-3}
IDLE_SECONDS=${IDLE_SECONDS:-300}
COST_SERVERS=${COST_SERVERS:-"dummy pulse pipewire"}
COST_SERVER_SECONDS=${COST_SERVER_SECONDS:-60}
PLAY_SECONDS=${PLAY_SECONDS:-120}
LOG_DAYS=${LOG_DAYS:-30}
UNDERRUN_SECONDS=${UNDERRUN_SECONDS:-600}
UNDERRUN_BUFFERS=${UNDERRUN_BUFFERS:-"256 512 1024 2048"}
UNDERRUN_LOADS=${UNDERRUN_LOADS:-"quiet loaded"}
UNDERRUN_SERVER=${UNDERRUN_SERVER:-pulse}
UNDERRUN_DRIVER=${UNDERRUN_DRIVER:-pulseaudio}
CREATE_TRIES=${CREATE_TRIES:-3}
ROOMS=${ROOMS:-50}
ROOM_FX=${ROOM_FX:-20}
STATUS_FX=${STATUS_FX:-200}
STATUS_INTERVAL_MS=${STATUS_INTERVAL_MS:-400}
PULSEOUT_VARIANTS=${PULSEOUT_VARIANTS:-"ours@@"}
PULSEOUT_LOADS=${PULSEOUT_LOADS:-"quiet loaded"}
PULSEOUT_FLOOR_MS=${PULSEOUT_FLOOR_MS-"5 10"}
PULSEOUT_SOAK_SECONDS=${PULSEOUT_SOAK_SECONDS:-600}
PULSEOUT_SOAK_LOADS=${PULSEOUT_SOAK_LOADS-"loaded"}
ASI_SERVERS=${ASI_SERVERS:-"pulse pipewire"}
ASI_LOADS=${ASI_LOADS:-"quiet loaded"}
ASI_ARGS=${ASI_ARGS:---headless}
ASI_FLOOR_MS=${ASI_FLOOR_MS-"5 20"}
ASI_FLOOR_MS_PW=${ASI_FLOOR_MS_PW-}
ASI_FLOOR_PW_FRAMES=${ASI_FLOOR_PW_FRAMES-"64 256"}
ASI_OTHERS_LOADED=${ASI_OTHERS_LOADED:-1}
ASI_UNDERRUN_LOADS=${ASI_UNDERRUN_LOADS:-loaded}
ASI_PARTS=${ASI_PARTS:-"compare underrun cost"}
ASI_INI_EXTRA=${ASI_INI_EXTRA:-}
PARTS=${PARTS:-"fx compare status music burst cost logs underrun create rooms"}
RESULTS=${RESULTS:-$ROOT/bench/RESULTS.md}
COMMAND_LINE="$0 $*"
ENV_LINE="CMP_LOAD=$CMP_LOAD CMP_SERVERS=\"$CMP_SERVERS\" CMP_LOADS=\"$CMP_LOADS\" CMP_FLOOR_MS=\"$CMP_FLOOR_MS\" CMP_FLOOR_PW_FRAMES=\"$CMP_FLOOR_PW_FRAMES\" CMP_COUNT=$CMP_COUNT CMP_SERVER=$CMP_SERVER CMP_DRIVERS=\"$CMP_DRIVERS\" CMP_BUFFER=$CMP_BUFFER FX_COUNT=$FX_COUNT FX_INTERVAL_MS=$FX_INTERVAL_MS FX_REPEATS=$FX_REPEATS MUSIC_RUNS=$MUSIC_RUNS BURST_COUNT=$BURST_COUNT BURST_REPEATS=$BURST_REPEATS IDLE_SECONDS=$IDLE_SECONDS PLAY_SECONDS=$PLAY_SECONDS COST_SERVERS=\"$COST_SERVERS\" COST_SERVER_SECONDS=$COST_SERVER_SECONDS LOG_DAYS=$LOG_DAYS UNDERRUN_SECONDS=$UNDERRUN_SECONDS UNDERRUN_BUFFERS=\"$UNDERRUN_BUFFERS\" UNDERRUN_LOADS=\"$UNDERRUN_LOADS\" UNDERRUN_SERVER=$UNDERRUN_SERVER UNDERRUN_DRIVER=$UNDERRUN_DRIVER CREATE_TRIES=$CREATE_TRIES ROOMS=$ROOMS ROOM_FX=$ROOM_FX STATUS_FX=$STATUS_FX STATUS_INTERVAL_MS=$STATUS_INTERVAL_MS PULSEOUT_VARIANTS=\"$PULSEOUT_VARIANTS\" PULSEOUT_LOADS=\"$PULSEOUT_LOADS\" PULSEOUT_FLOOR_MS=\"$PULSEOUT_FLOOR_MS\" PULSEOUT_SOAK_SECONDS=$PULSEOUT_SOAK_SECONDS PULSEOUT_SOAK_LOADS=\"$PULSEOUT_SOAK_LOADS\" PARTS=\"$PARTS\""
want() { [[ " $PARTS " == *" $1 "* ]]; }
if want asinstalled; then
  ENV_LINE="$ENV_LINE ASI_COUNT=$ASI_COUNT ASI_SERVERS=\"$ASI_SERVERS\" ASI_LOADS=\"$ASI_LOADS\" ASI_ARGS=$ASI_ARGS ASI_FLOOR_MS=\"$ASI_FLOOR_MS\" ASI_FLOOR_MS_PW=\"$ASI_FLOOR_MS_PW\" ASI_FLOOR_PW_FRAMES=\"$ASI_FLOOR_PW_FRAMES\" ASI_OTHERS_LOADED=$ASI_OTHERS_LOADED ASI_UNDERRUN_LOADS=\"$ASI_UNDERRUN_LOADS\" ASI_PARTS=\"$ASI_PARTS\" ASI_INI_EXTRA=\"$ASI_INI_EXTRA\""
fi

log() { echo "[bench $(date +%H:%M:%S)] $*" >&2; }
pkgver() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "n/a"; }

# ---- Tools ---------------------------------------------------------------------------------
"$ROOT/scripts/deps.sh" bench >&2
need=()
for p in mosquitto:mosquitto mosquitto_sub:mosquitto-clients sox:sox lame:lame; do
  command -v "${p%%:*}" >/dev/null 2>&1 || [[ -x /usr/sbin/${p%%:*} ]] || need+=("${p#*:}")
done
if want compare || want asinstalled; then
  for p in pulseaudio:pulseaudio parec:pulseaudio-utils mpg123:mpg123; do
    command -v "${p%%:*}" >/dev/null 2>&1 || need+=("${p#*:}")
  done
fi
if ((${#need[@]})); then
  log "installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >&2
fi
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)

log "building Release in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUVEDID_TESTS=OFF \
  -DVUVEDID_BENCH=ON >/dev/null
cmake --build "$BUILD" --target vuvedid vuvedid-headless bench_pub bench_floor bench_floor_pw bench_onsets bench_onsets_pw bench_xruns_pw bench_logs bench_stats bench_gaps \
  bench_create bench_pulse_output >/dev/null
B=$BUILD/bench

WORK=$(mktemp -d /tmp/vuvedid-bench.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  if [[ -n "${PULSE_PID:-}" ]]; then kill "$PULSE_PID" 2>/dev/null || true; fi
  if [[ -n "${PW_PID:-}" ]]; then kill -- -"$PW_PID" 2>/dev/null || true; fi
  if [[ -n "${LOAD_PID:-}" ]]; then kill -- -"$LOAD_PID" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap cleanup EXIT
log "work folder $WORK"

# ---- Sound files ---------------------------------------------------------------------------
mkdir -p "$WORK/fx" "$WORK/fxclick" "$WORK/music/room" "$WORK/music/long"
sox -n -r 44100 -c 2 "$WORK/t.wav" synth 1 sine 440 vol 0.5
lame --quiet -b 128 "$WORK/t.wav" "$WORK/fx/beep.mp3"
# For the recorded comparison: also a 1 s file, but only its first 150 ms sound, so that
# triggers 300 ms apart stay apart on the recording.
sox -n -r 44100 -c 2 "$WORK/c.wav" synth 0.15 sine 440 vol 0.5 pad 0 0.85
lame --quiet -b 128 "$WORK/c.wav" "$WORK/fxclick/beep.mp3"
# For the status part: a short tone at the start and a 50 ms blip that ends with the file's
# last frame (1.05 s in all), so the end of each effect is heard on the recording too, also
# when a dropout stretched it. With triggers 400 ms apart each blip falls between two starts.
sox -n -r 44100 -c 2 "$WORK/s1.wav" synth 0.06 sine 440 vol 0.5 pad 0 0.94
sox -n -r 44100 -c 2 "$WORK/s2.wav" synth 0.05 sine 660 vol 0.5
sox "$WORK/s1.wav" "$WORK/s2.wav" "$WORK/fxclick/mark.wav"
for i in 1 2 3; do
  sox -n -r 44100 -c 2 "$WORK/m.wav" synth 5 sine $((300 + 100 * i)) vol 0.3
  lame --quiet -b 128 "$WORK/m.wav" "$WORK/music/room/track$i.mp3"
done
LONG=$((PLAY_SECONDS + 30))
if { want underrun || want asinstalled; } && ((UNDERRUN_SECONDS + 30 > LONG)); then
  LONG=$((UNDERRUN_SECONDS + 30))
fi
if want asinstalled && ((COST_SERVER_SECONDS * 2 + 60 > LONG)); then LONG=$((COST_SERVER_SECONDS * 2 + 60)); fi
sox -n -r 44100 -c 2 "$WORK/m.wav" synth "$LONG" sine 220 vol 0.3
lame --quiet -b 128 "$WORK/m.wav" "$WORK/music/long/long.mp3"
for i in 1 2 3 4; do
  sox -n -r 44100 -c 2 "$WORK/e.wav" synth "$LONG" sine $((500 + 150 * i)) vol 0.1
  lame --quiet -b 128 "$WORK/e.wav" "$WORK/fx/loop$i.mp3"
done
rm -f "$WORK"/*.wav

# ---- Broker --------------------------------------------------------------------------------
BROKER_LOG=$WORK/broker.log
. "$ROOT/bench/broker.sh"
. "$ROOT/bench/private-pipewire.sh"
broker_started() { PIDS+=("$1"); }
PORT=$(free_port)
start_broker "$WORK" "$PORT" "log_type notice" "max_queued_messages 0"
log "mosquitto on 127.0.0.1:$PORT"

# ---- The program ---------------------------------------------------------------------------
# start_app NAME FXFOLDER [ENV=VALUE...]: a copy of the binary in its own folder with an
# MQTT.ini beside it, started unattended ("start"); waits until it has subscribed.
APP_PID=
APP_DIR=
APP_LOGS=1  # both logs of the debug tab on (the heavier case); the burst also runs with them off
# How the program is started: the unattended start of the window (offscreen), or the
# windowless daemon for the parts that compare the two.
APP_ARGS=start
start_app() {
  local name=$1 fxdir=$2
  shift 2
  local dir=$WORK/app-$name
  APP_DIR=$dir
  mkdir -p "$dir"
  cp "$BUILD/vuvedid" "$dir/vuvedid"
  # The windowless program "vuvedid --headless" runs, where the build has one.
  if [ -x "$BUILD/vuvedid-headless" ]; then cp "$BUILD/vuvedid-headless" "$dir/"; fi
  cat >"$dir/MQTT.ini" <<EOF
[MQTT]
ip=127.0.0.1
port=$PORT
login=$name
UID=$name
topic=room/cmd
EtopicSend=room/state
chbx_act=1
[folder]
folder_m=$WORK/music
folder_s=$fxdir
[protokol]
log=$APP_LOGS
protokol=$APP_LOGS
EOF
  # APP_INI_EXTRA: more lines for this room's MQTT.ini ("\n" between them).
  if [[ -n "${APP_INI_EXTRA:-}" ]]; then printf '%b\n' "$APP_INI_EXTRA" >>"$dir/MQTT.ini"; fi
  local subs unset=() v
  subs=$(grep -Ec " $name [0-2] room/cmd" "$BROKER_LOG" 2>/dev/null || true)
  # APP_UNSET: variables this room must not inherit from the script's environment.
  for v in ${APP_UNSET:-}; do unset+=(-u "$v"); done
  (cd "$dir" && exec env "${unset[@]}" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$dir" \
    SPEECHD_ADDRESS=unix_socket:"$dir/no-speech" "$@" ./vuvedid $APP_ARGS >"$dir/out.txt" 2>&1) &
  APP_PID=$!
  for _ in $(seq 1 100); do
    sleep 0.1
    if (($(grep -Ec " $name [0-2] room/cmd" "$BROKER_LOG" 2>/dev/null || true) > subs)); then
      sleep 0.3
      return 0
    fi
  done
  log "program $name did not subscribe"
  return 1
}
stop_app() {
  kill "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
}
pub() { "$B/bench_pub" "$PORT" room/cmd "$@"; }

TABLES=$WORK/tables.md
: >"$TABLES"
section() { printf '\n%s\n\n' "$*" >>"$TABLES"; }

# ---- 1. Effect latency ---------------------------------------------------------------------
if want fx; then
  section "## 1. Effect latency: publish -> first non-silent mixed sample (ms)"
  {
    echo "SDL dummy driver, offscreen, $FX_COUNT × \`fx:100!beep.mp3\` (1 s tone), one every $FX_INTERVAL_MS ms, QoS 0;"
    echo "median over $FX_REPEATS runs per buffer size [smallest–largest run]."
    echo
    echo "| device buffer | triggers | missed | p50 | p90 | p99 | max |"
    echo "|---|---|---|---|---|---|---|"
  } >>"$TABLES"
  STAGES=$WORK/stages.md
  : >"$STAGES"
  for buf in ${FX_BUFFERS:-256 512 1024}; do
    dirs=()
    for rep in $(seq 1 "$FX_REPEATS"); do
      d=$WORK/fx-$buf-$rep
      mkdir -p "$d"
      log "effect latency, $buf frames, run $rep"
      start_app "fx$buf$rep" "$WORK/fx" SDL_AUDIODRIVER=dummy VUVEDID_AUDIO_BUFFER=$buf \
        VUVEDID_AUDIO_TRACE=1 VUVEDID_TRACE_FILE="$d/trace.txt"
      pub trigger "$FX_COUNT" "$FX_INTERVAL_MS" 'fx:100!beep.mp3' >"$d/pub.txt"
      sleep 1
      stop_app
      dirs+=("$d")
    done
    "$B/bench_stats" fx "$buf frames" "${dirs[@]}" >"$WORK/fx.out"
    grep -v '^STAGES' "$WORK/fx.out" >>"$TABLES"
    grep '^STAGES' "$WORK/fx.out" | sed 's/^STAGES//' >>"$STAGES"
  done
  {
    echo
    echo "Median of each stage (ms), same runs:"
    echo
    echo "| device buffer | broker hop | hand-over to GUI thread | message log | interpreter + slot | stream creation | to play call | first callback |"
    echo "|---|---|---|---|---|---|---|---|"
    cat "$STAGES"
  } >>"$TABLES"
fi

# start_pulse / stop_pulse: a private PulseAudio with one null sink "nullout" (44.1 kHz).
start_pulse() {
  export XDG_RUNTIME_DIR=$WORK/pulse
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # At debug level the server logs each client stream's underrun ("Implicit underrun of ..."),
  # which the side-by-side part counts.
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-level=debug \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=nullout rate=44100 channels=2" \
    -L "module-always-sink" >"$WORK/pulse.log" 2>&1 &
  PULSE_PID=$!
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  for _ in $(seq 1 50); do
    [[ -S $XDG_RUNTIME_DIR/pulse/native ]] && break
    sleep 0.1
  done
  pactl set-default-sink nullout >/dev/null 2>&1 || true
}
stop_pulse() {
  kill "$PULSE_PID" 2>/dev/null || true
  wait "$PULSE_PID" 2>/dev/null || true
  PULSE_PID=
  unset PULSE_SERVER
}

# start_pipewire / stop_pipewire: a private PipeWire (its own session bus, wireplumber and
# pipewire-pulse) with the same null sink "nullout"; clients reach it through both its
# native socket and its pulse one. Its processes share one process group.
PW_PID=
start_pipewire() { start_private_pipewire "$WORK/pw"; }
stop_pipewire() {
  [[ -n "$PW_PID" ]] && kill -- -"$PW_PID" 2>/dev/null || true
  wait "$PW_PID" 2>/dev/null || true
  PW_PID=
  unset PULSE_SERVER PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
}
start_server() { if [[ $CMP_SERVER == pipewire ]]; then start_pipewire; else start_pulse; fi; }
# Underruns of client streams PulseAudio has logged so far (PipeWire's pulse server does not
# log them at a usable level: 0 there).
server_underruns() {
  if [[ $CMP_SERVER == pipewire ]]; then echo 0; return; fi
  grep -c "Implicit underrun of" "$WORK/pulse.log" || true
}
stop_server() { if [[ $CMP_SERVER == pipewire ]]; then stop_pipewire; else stop_pulse; fi; }
# watch_start DIR / watch_stop: on PipeWire, the graph's own count of late cycles per node
# (bench_xruns_pw, from the server's profiler) into DIR/xruns.txt; nothing on PulseAudio.
XR_PID=
watch_start() {
  [[ $CMP_SERVER == pipewire ]] || return 0
  "$B/bench_xruns_pw" >"$1/xruns.txt" 2>"$1/xruns.err" &
  XR_PID=$!
  PIDS+=("$XR_PID")
  for _ in $(seq 1 30); do
    grep -q '^ready' "$1/xruns.txt" 2>/dev/null && break
    sleep 0.1
  done
}
watch_stop() {
  [[ -n $XR_PID ]] || return 0
  kill -INT "$XR_PID" 2>/dev/null || true
  wait "$XR_PID" 2>/dev/null || true
  XR_PID=
}
# xruns_of DIR: the late cycles of the nodes of the process in DIR/pid.txt, from DIR/xruns.txt.
xruns_of() {
  awk -v pid="$(cat "$1/pid.txt" 2>/dev/null)" '
    $1 == "node" && $4 == pid { c += $6; l += $8; if ($10 > x) x = $10; n++ }
    END { if (!n) print "no node seen"; else printf "%d late of %d cycles seen, driver xruns %d\n", l, c, x }' \
    "$1/xruns.txt" 2>/dev/null || echo "not counted"
}

# start_load / stop_load: a parallel build of this project in a scratch folder on every
# core, over and over, in its own process group. Without the compiler cache, which would
# otherwise answer every rebuild from its store and leave the cores nearly idle.
LOAD_PID=
start_load() {
  cmake -S "$ROOT" -B "$WORK/loadbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVUVEDID_TESTS=ON \
    >/dev/null
  CCACHE_DISABLE=1 setsid bash -c 'while :; do ninja -C "$1" -j"$(nproc)" clean >/dev/null; ninja -C "$1" -j"$(nproc)" >/dev/null 2>&1; done' \
    load "$WORK/loadbuild" &
  LOAD_PID=$!
  sleep 5
}
stop_load() {
  [[ -n "$LOAD_PID" ]] && kill -- -"$LOAD_PID" 2>/dev/null || true
  wait "$LOAD_PID" 2>/dev/null || true
  LOAD_PID=
}

# ---- 2. Side by side on one null sink ------------------------------------------------------
# compare_run SERVER LOAD: ours (each SDL driver the server speaks), the server's floor and
# the script, one after the other into one null sink, recorded in one run. Under load only
# ours runs: the loaded target is ours alone, and the floor and the ratio are quiet figures.
# triggers_into DIR: the side-by-side's triggers, their publish stamps in DIR/pub.txt and the
# underruns the server logged meanwhile in DIR/underruns.txt; the last sound's end included.
triggers_into() {
  local u0
  u0=$(server_underruns)
  pub trigger "$CMP_COUNT" "$FX_INTERVAL_MS" 'fx:100!beep.mp3' >"$1/pub.txt"
  sleep 2
  echo $(($(server_underruns) - u0)) >"$1/underruns.txt"
}
# floor_into DIR TOOL ARG: one floor client (bench_floor or bench_floor_pw with its request ARG)
# through the triggers into DIR.
floor_into() {
  local d=$1 tool=$2 arg=$3 floor_pid
  mkdir -p "$d"
  [[ ${WATCH_XRUNS:-0} == 1 ]] && watch_start "$d"
  "$B/$tool" "$PORT" room/cmd "$arg" >"$d/out.txt" 2>&1 &
  floor_pid=$!
  echo "$floor_pid" >"$d/pid.txt"
  PIDS+=("$floor_pid")
  sleep 1.5
  triggers_into "$d"
  kill "$floor_pid" 2>/dev/null || true
  wait "$floor_pid" 2>/dev/null || true
  [[ ${WATCH_XRUNS:-0} == 1 ]] && watch_stop
  return 0
}
# recorders_start TAG SPAN: the side-by-side's recording of the null sink's monitor for SPAN
# seconds, its onsets in $WORK/onsets-TAG.txt. On PipeWire the native recorder is the measure
# and bench_onsets, through pipewire-pulse, the check beside it (onsets-TAG-pulse.txt): that
# record stream's sample clock ran behind the wall clock in spells (bench/onsets_pw.cpp).
REC_PID=
REC2_PID=
recorders_start() {
  local tag=$1 span=$2
  REC2_PID=
  if [[ $CMP_SERVER == pipewire ]]; then
    "$B/bench_onsets_pw" nullout "$span" >"$WORK/onsets-$tag.txt" 2>"$WORK/onsets-$tag.err" &
    REC_PID=$!
    "$B/bench_onsets" nullout.monitor "$span" >"$WORK/onsets-$tag-pulse.txt" 2>"$WORK/onsets-$tag-pulse.err" &
    REC2_PID=$!
    PIDS+=("$REC_PID" "$REC2_PID")
  else
    "$B/bench_onsets" nullout.monitor "$span" >"$WORK/onsets-$tag.txt" 2>"$WORK/onsets-$tag.err" &
    REC_PID=$!
    PIDS+=("$REC_PID")
  fi
  sleep 3  # an idle null sink works in large blocks at first
}
recorders_stop() {
  # shellcheck disable=SC2086 # no second recorder on PulseAudio
  kill "$REC_PID" $REC2_PID 2>/dev/null || true
  # shellcheck disable=SC2086
  wait "$REC_PID" $REC2_PID 2>/dev/null || true
}
# script_into DIR: the shell one-liner through the triggers into DIR.
SCRIPT_LABEL="mosquitto_sub \\| while read; do mpg123 -q FILE & done"
script_into() {
  local d=$1
  mkdir -p "$d"
  log "comparison: mosquitto_sub | while read; do mpg123 & done"
  # Its own process group, so that it ends with every mpg123 it started.
  setsid bash -c 'mosquitto_sub -h 127.0.0.1 -p "$1" -t room/cmd -i script | while read -r _m; do
    mpg123 -q -o pulse "$2" &
  done' script "$PORT" "$WORK/fxclick/beep.mp3" &
  SCRIPT_PID=$!
  sleep 1.5
  triggers_into "$d"
  kill -- -"$SCRIPT_PID" 2>/dev/null || true
}
compare_run() {
  CMP_SERVER=$1
  local load=$2 server_name=PulseAudio drivers=pulseaudio
  if [[ $CMP_SERVER == pipewire ]]; then
    server_name="PipeWire (pipewire-pulse)"
    drivers=$CMP_DRIVERS
  fi
  local tag=$CMP_SERVER-$load
  log "private $server_name, $load"
  start_server
  local nprog
  nprog=$(wc -w <<<"$drivers")
  [[ $load == quiet ]] && nprog=$((nprog + 1 + $(wc -w <<<"$CMP_FLOOR_MS")))
  [[ $load == quiet && $CMP_SERVER == pipewire ]] && nprog=$((nprog + $(wc -w <<<"$CMP_FLOOR_PW_FRAMES")))
  SPAN=$(((CMP_COUNT * FX_INTERVAL_MS / 1000 + 25) * nprog + 70))
  recorders_start "$tag" "$SPAN"
  if [[ $load == loaded ]]; then start_load; fi

  local runs=() d drv
  for drv in $drivers; do
    d=$WORK/cmp-$tag-ours-$drv
    mkdir -p "$d"
    log "comparison: this program (SDL $drv driver, $CMP_BUFFER frames)"
    # The driver as a room chooses it: [audio] driver= in its MQTT.ini.
    APP_INI_EXTRA="${APP_INI_EXTRA:+$APP_INI_EXTRA\n}[audio]\ndriver=$drv" \
      start_app "cmpours$drv$load" "$WORK/fxclick" VUVEDID_AUDIO_BUFFER="$CMP_BUFFER" $APP_ENV
    sleep 1
    triggers_into "$d"
    stop_app
    runs+=("vuvedid, SDL $drv@@$d")
  done

  if [[ $load == quiet ]]; then
    local ms frames
    for ms in $CMP_FLOOR_MS; do
      d=$WORK/cmp-$tag-floor$ms
      log "comparison: the server's floor (a bare client ${ms} ms ahead)"
      floor_into "$d" bench_floor "$ms"
      runs+=("floor: a bare pulse client ${ms} ms ahead@@$d")
    done
    if [[ $CMP_SERVER == pipewire ]]; then
      for frames in $CMP_FLOOR_PW_FRAMES; do
        d=$WORK/cmp-$tag-floorpw$frames
        log "comparison: PipeWire's own floor (a bare native client, quantum $frames)"
        floor_into "$d" bench_floor_pw "$frames"
        runs+=("floor: a bare native PipeWire client, quantum $frames@@$d")
      done
    fi

    d=$WORK/cmp-$tag-script
    script_into "$d"
    runs+=("$SCRIPT_LABEL@@$d")
  fi
  if [[ $load == loaded ]]; then stop_load; fi
  recorders_stop
  local load_name=quiet
  [[ $load == loaded ]] && load_name="under load (a parallel build on every core)"
  section "## 2. Side by side: publish -> sound on one $server_name null sink, machine $load_name (ms)"
  {
    if [[ $CMP_SERVER == pipewire ]]; then
      echo "Every program's output recorded from the same null sink's monitor in one run by \`bench_onsets_pw\`"
      echo "(PipeWire's own protocol; each buffer stamped on CLOCK_MONOTONIC as the graph hands it over:"
      echo "$(sed 's/^bench_onsets_pw: //' "$WORK/onsets-$tag.err")); $CMP_COUNT triggers each,"
    else
      echo "Every program's output recorded from the same null sink's monitor in one run (libpulse; each"
      echo "onset placed on CLOCK_MONOTONIC by the recording's sample clock, its origin the median of the"
      echo "server's latency reports within 10 s: $(sed 's/^bench_onsets: //' "$WORK/onsets-$tag.err"));"
      echo "$CMP_COUNT triggers each,"
    fi
    echo "one every $FX_INTERVAL_MS ms, a 1 s file whose first 150 ms sound. Ours: $CMP_BUFFER frames, SDL driver as named."
    if [[ $load == quiet ]]; then
      if [[ -n $CMP_FLOOR_MS ]]; then
        echo "The floor (\`bench_floor\`) plays a 150 ms tone as the next chunk of a stream it keeps"
        echo "that far ahead (its latency request): no file, no decoder, no mixer, so what it measures is"
        echo "the broker hop and the server's own buffering at that request."
      fi
      if [[ $CMP_SERVER == pipewire && -n $CMP_FLOOR_PW_FRAMES ]]; then
        echo "The native floor (\`bench_floor_pw\`) does the same on PipeWire's own protocol: its stream asks"
        echo "the graph for that quantum and starts the tone with the next buffer the graph takes."
      fi
    fi
    echo
    echo "| program | triggers heard | missed | p50 | p90 | p99 | max | server underruns |"
    echo "|---|---|---|---|---|---|---|---|"
    local i=0 r label under
    for r in "${runs[@]}"; do
      label=${r%%@@*} d=${r#*@@}
      cp "$WORK/onsets-$tag.txt" "$d/onsets.txt"
      under="n/a"
      [[ $CMP_SERVER != pipewire ]] && under=$(cat "$d/underruns.txt")
      "$B/bench_stats" onsets "$label" "$d" 2>"$WORK/p50-$tag-$i" | sed "s#\$# $under |#"
      i=$((i + 1))
    done
    if [[ $CMP_SERVER == pipewire ]]; then
      echo
      echo "The same run as \`bench_onsets\` heard it through pipewire-pulse, each onset placed by that"
      echo "record stream's sample clock ($(sed 's/^bench_onsets: //' "$WORK/onsets-$tag-pulse.err")):"
      echo
      echo "| program | triggers heard | missed | p50 | p90 | p99 | max | server underruns |"
      echo "|---|---|---|---|---|---|---|---|"
      for r in "${runs[@]}"; do
        label=${r%%@@*} d=${r#*@@}
        mkdir -p "$d/pulse"
        cp "$d/pub.txt" "$d/pulse/pub.txt"
        cp "$WORK/onsets-$tag-pulse.txt" "$d/pulse/onsets.txt"
        "$B/bench_stats" onsets "$label" "$d/pulse" 2>/dev/null | sed "s#\$# n/a |#"
      done
    fi
  } >>"$TABLES"
  if [[ $load == quiet ]]; then
    # Ours first, then the floors, the script last.
    local nr=${#runs[@]} nours b f a ratio
    nours=$(wc -w <<<"$drivers")
    b=$(awk '{print $2}' "$WORK/p50-$tag-$((nr - 1))")
    echo >>"$TABLES"
    for i in $(seq 0 $((nours - 1))); do
      label=${runs[$i]%%@@*}
      a=$(awk '{print $2}' "$WORK/p50-$tag-$i")
      ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (a > 0) printf "%.1f", b / a; else print "n/a" }')
      echo "Ratio of the p50s (script / $label), same run: **${ratio}×**." >>"$TABLES"
    done
  fi
  stop_server
}
if want compare; then
  saved_server=$CMP_SERVER
  for load in $CMP_LOADS; do
    for server in $CMP_SERVERS; do compare_run "$server" "$load"; done
  done
  CMP_SERVER=$saved_server
fi

# ---- 2d. The PulseAudio output alone, beside the server's floor ---------------------------
# pulseout_run LOAD: each PULSEOUT_VARIANTS entry (bench_pulse_output: PulseOutput playing a
# tone source, no engine) and bench_floor at each PULSEOUT_FLOOR_MS, one after the other into
# one private PulseAudio null sink recorded for the whole run.
pulseout_run() {
  local load=$1 tag=pulseout-$1 d v label args
  local nvar nprog
  nvar=$(tr ';' '\n' <<<"$PULSEOUT_VARIANTS" | grep -c .)
  nprog=$((nvar + $(wc -w <<<"$PULSEOUT_FLOOR_MS")))
  CMP_SERVER=pulse
  log "PulseAudio output alone, $load"
  start_pulse
  SPAN=$(((CMP_COUNT * FX_INTERVAL_MS / 1000 + 25) * nprog + 70))
  "$B/bench_onsets" nullout.monitor "$SPAN" >"$WORK/onsets-$tag.txt" 2>"$WORK/onsets-$tag.err" &
  REC_PID=$!
  PIDS+=("$REC_PID")
  sleep 3
  if [[ $load == loaded ]]; then start_load; fi
  local runs=() i=0
  while IFS= read -r v; do
    [[ -z $v ]] && continue
    label=${v%%@@*} args=${v#*@@} d=$WORK/$tag-$i i=$((i + 1))
    mkdir -p "$d"
    log "PulseAudio output: $label ($args), $load"
    # shellcheck disable=SC2086 # the variant's arguments, one per word
    "$B/bench_pulse_output" "$PORT" room/cmd $args tones="$d/tones.txt" >"$d/out.txt" 2>"$d/err.txt" &
    local pid=$!
    PIDS+=("$pid")
    sleep 1.5
    local c0
    c0=$(awk '{print $14 + $15}' "/proc/$PULSE_PID/stat")
    triggers_into "$d"
    echo $(($(awk '{print $14 + $15}' "/proc/$PULSE_PID/stat") - c0)) >"$d/server-ticks.txt"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    runs+=("$label ($args)@@$d")
  done < <(tr ';' '\n' <<<"$PULSEOUT_VARIANTS")
  local ms
  for ms in $PULSEOUT_FLOOR_MS; do
    d=$WORK/$tag-floor$ms
    log "PulseAudio output: the floor ${ms} ms ahead, $load"
    floor_into "$d" bench_floor "$ms"
    runs+=("floor: a bare pulse client ${ms} ms ahead@@$d")
  done
  if [[ $load == loaded ]]; then stop_load; fi
  kill "$REC_PID" 2>/dev/null || true
  wait "$REC_PID" 2>/dev/null || true
  stop_pulse
  local load_name=quiet
  [[ $load == loaded ]] && load_name="under load (a parallel build on every core)"
  section "## 2d. The PulseAudio output alone: publish -> sound on a PulseAudio null sink, machine $load_name (ms)"
  {
    echo "\`bench_pulse_output\`: PulseOutput playing a tone source (a steady bed below the onset"
    echo "threshold, a 150 ms tone from the render position after each trigger; no engine, no file),"
    echo "beside \`bench_floor\`; $CMP_COUNT triggers each, one every $FX_INTERVAL_MS ms, recorded from"
    echo "the sink's monitor in one run ($(sed 's/^bench_onsets: //' "$WORK/onsets-$tag.err")). Server"
    echo "underruns: logged by the server during the triggers; the output's own count comes from"
    echo "libpulse's underflow callback. Load average before the part: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo
    echo "| program | triggers heard | missed | p50 | p90 | p99 | max | server underruns | output: underflows, rewrites, CPU s | server CPU ticks |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    local r stats
    for r in "${runs[@]}"; do
      label=${r%%@@*} d=${r#*@@}
      cp "$WORK/onsets-$tag.txt" "$d/onsets.txt"
      stats=n/a
      if grep -q '^underruns' "$d/out.txt" 2>/dev/null; then
        stats=$(awk '/^underruns/ {print $2 ", " $4 ", " $16}' "$d/out.txt")
      fi
      "$B/bench_stats" onsets "$label" "$d" 2>/dev/null |
        sed "s#\$# $(cat "$d/underruns.txt") | $stats | $(cat "$d/server-ticks.txt" 2>/dev/null || echo n/a) |#"
    done
    echo
    echo "When the output said each tone would be heard (the heardNs it hands the source) against the"
    echo "onset on the recording, ms (onset - said); cut: tones whose first frames were not heard (the"
    echo "onset's first loud frame above 0.08: the rewrite came after the sink had read past it):"
    echo
    echo "| program | tones | unmatched | cut | p50 | abs p99 | min | max |"
    echo "|---|---|---|---|---|---|---|---|"
    for r in "${runs[@]}"; do
      label=${r%%@@*} d=${r#*@@}
      if [[ -s $d/tones.txt ]]; then "$B/bench_stats" heard "$label" "$d"; fi
    done
  } >>"$TABLES"
}

# pulseout_soak LOAD: the first PULSEOUT_VARIANTS entry for PULSEOUT_SOAK_SECONDS, a trigger
# every FX_INTERVAL_MS all along (so rewrites run throughout), the sink's monitor recorded
# for bench_gaps.
pulseout_soak() {
  local load=$1 d=$WORK/pulseout-soak-$1 v label args
  v=$(tr ';' '\n' <<<"$PULSEOUT_VARIANTS" | grep . | head -1)
  label=${v%%@@*} args=${v#*@@}
  mkdir -p "$d"
  CMP_SERVER=pulse
  log "PulseAudio output dropouts: $label ($args), $load, ${PULSEOUT_SOAK_SECONDS}s"
  start_pulse
  parec -d nullout.monitor --format=s16le --rate=44100 --channels=2 --raw --latency-msec=20 \
    >"$d/rec.raw" &
  local rec=$!
  PIDS+=("$rec")
  sleep 3
  if [[ $load == loaded ]]; then start_load; fi
  local load_before
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  # shellcheck disable=SC2086
  "$B/bench_pulse_output" "$PORT" room/cmd $args >"$d/out.txt" 2>"$d/err.txt" &
  local pid=$!
  PIDS+=("$pid")
  sleep 1.5
  local u0 c0
  u0=$(server_underruns)
  c0=$(awk '{print $14 + $15}' "/proc/$PULSE_PID/stat")
  pub trigger $((PULSEOUT_SOAK_SECONDS * 1000 / FX_INTERVAL_MS)) "$FX_INTERVAL_MS" x >"$d/pub.txt"
  local under=$(($(server_underruns) - u0))
  local ticks=$(($(awk '{print $14 + $15}' "/proc/$PULSE_PID/stat") - c0))
  local load_after
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [[ $load == loaded ]]; then stop_load; fi
  sleep 0.5
  kill "$rec" 2>/dev/null || true
  wait "$rec" 2>/dev/null || true
  stop_pulse
  local gaps own
  gaps=$("$B/bench_gaps" "$d/rec.raw")
  own=$(awk '/^underruns/ {print $2 " underflows, " $4 " rewrites, CPU " $16 " s"}' "$d/out.txt")
  rm -f "$d/rec.raw"
  echo "| $label ($args) | $load | $PULSEOUT_SOAK_SECONDS | $under | $own | $(awk '{print $4}' <<<"$gaps") | $(awk '{print $6}' <<<"$gaps") | $ticks | $load_before / $load_after |" >>"$WORK/pulseout-soak.md"
}

if want pulseout; then
  for load in $PULSEOUT_LOADS; do pulseout_run "$load"; done
  if [[ -n $PULSEOUT_SOAK_LOADS ]]; then
    : >"$WORK/pulseout-soak.md"
    for load in $PULSEOUT_SOAK_LOADS; do pulseout_soak "$load"; done
    section "## 2e. The PulseAudio output alone: dropouts in ${PULSEOUT_SOAK_SECONDS} s"
    {
      echo "\`bench_pulse_output\` with a steady bed of five sines (music and four looping effects) and a"
      echo "trigger every $FX_INTERVAL_MS ms throughout (each one a rewrite of the queue). Server underruns as the"
      echo "server logged them; dropouts: runs of at least 1 ms of silence on the sink's monitor between the"
      echo "first and the last sound (\`bench_gaps\`)."
      echo
      echo "| output | machine | seconds | server underruns | output's own count | dropouts on the recording | longest (ms) | server CPU ticks | load average before / after |"
      echo "|---|---|---|---|---|---|---|---|---|"
      cat "$WORK/pulseout-soak.md"
    } >>"$TABLES"
  fi
fi

# ---- 2c. The status report: fx_finished against the sound's end; latency without and with it
if want status; then
  server_name=PulseAudio
  [[ $CMP_SERVER == pipewire ]] && server_name="PipeWire (pipewire-pulse)"
  drv=pulseaudio
  [[ $CMP_SERVER == pipewire ]] && drv=${CMP_DRIVERS%% *}
  log "private $server_name for the status report"
  start_server
  SPAN=$(((STATUS_FX * STATUS_INTERVAL_MS / 1000 + 20) * 2 + 10))
  "$B/bench_onsets" nullout.monitor "$SPAN" >"$WORK/status-onsets.txt" 2>"$WORK/status-onsets.err" &
  REC_PID=$!
  PIDS+=("$REC_PID")
  sleep 3
  if [[ $CMP_LOAD == 1 ]]; then start_load; fi
  for mode in off on; do
    d=$WORK/status-$mode
    mkdir -p "$d"
    LISTEN_PID=
    if [[ $mode == on ]]; then
      APP_INI_EXTRA="[status]\ntopic=room/status"
      "$B/bench_pub" "$PORT" room/status/event listen $((STATUS_FX * STATUS_INTERVAL_MS / 1000 + 15)) \
        >"$d/events.txt" 2>/dev/null &
      LISTEN_PID=$!
      PIDS+=("$LISTEN_PID")
    else
      APP_INI_EXTRA=
    fi
    log "status report $mode: $STATUS_FX effects (SDL $drv driver, $CMP_BUFFER frames)"
    start_app "status$mode" "$WORK/fxclick" SDL_AUDIODRIVER="$drv" VUVEDID_AUDIO_BUFFER="$CMP_BUFFER" $APP_ENV
    sleep 1
    pub trigger "$STATUS_FX" "$STATUS_INTERVAL_MS" 'fx:100!mark.wav' >"$d/pub.txt"
    sleep 3  # the last effect's end, and its event
    stop_app
    if [[ -n $LISTEN_PID ]]; then kill "$LISTEN_PID" 2>/dev/null || true; fi
    APP_INI_EXTRA=
  done
  if [[ $CMP_LOAD == 1 ]]; then stop_load; fi
  kill "$REC_PID" 2>/dev/null || true
  wait "$REC_PID" 2>/dev/null || true
  cp "$WORK/status-onsets.txt" "$WORK/status-off/onsets.txt"
  cp "$WORK/status-onsets.txt" "$WORK/status-on/onsets.txt"
  load_name=quiet
  [[ $CMP_LOAD == 1 ]] && load_name="under load"
  section "## 2c. The status report on one $server_name null sink, machine $load_name (ms)"
  {
    echo "One room without \`[status]\` and then one with \`topic=room/status\`, recorded from one null"
    echo "sink's monitor in one run; $STATUS_FX × \`fx:100!mark.wav\` each, one every $STATUS_INTERVAL_MS ms (a 1.05 s"
    echo "WAV: a 60 ms tone at its start, a 50 ms blip ending with its last frame). SDL $drv driver, $CMP_BUFFER frames."
    echo
    echo "Effect latency, publish -> sound on the sink:"
    echo
    echo "| room | triggers heard | missed | p50 | p90 | p99 | max |"
    echo "|---|---|---|---|---|---|---|"
    "$B/bench_stats" starts "without [status]" "$WORK/status-off" 2>/dev/null
    "$B/bench_stats" starts "with [status] topic" "$WORK/status-on" 2>/dev/null
    echo
    echo "\`fx_finished\` on <topic>/event (a subscriber on the same machine) against the sound's end as"
    echo "heard (the closing blip's onset on the sink + 50 ms); negative = before the end:"
    echo
    echo "| room | effects | no event | early | min | p50 | p99 | max |"
    echo "|---|---|---|---|---|---|---|---|"
    "$B/bench_stats" finished "with [status] topic" 50 "$WORK/status-on"
  } >>"$TABLES"
  stop_server
fi

# ---- 3. Music start ----------------------------------------------------------------------
if want music; then
  d=$WORK/music-run
  mkdir -p "$d"
  log "music start, $MUSIC_RUNS runs"
  start_app music "$WORK/fx" SDL_AUDIODRIVER=dummy VUVEDID_AUDIO_BUFFER=256 \
    VUVEDID_AUDIO_TRACE=1 VUVEDID_TRACE_FILE="$d/trace.txt"
  : >"$d/pub.txt"
  for _ in $(seq 1 "$MUSIC_RUNS"); do
    pub once 'play:room' >>"$d/pub.txt"
    sleep 1.5
    pub once 'reset' >/dev/null
    sleep 0.3
  done
  stop_app
  section "## 3. Music start: \`play:room\` -> first sample of the first track (ms)"
  {
    echo "SDL dummy driver, 256 frames, $MUSIC_RUNS starts (each followed by \`reset\`). The playlist tick is"
    echo "1 s by design, so the start waits for it; the tick's own work is shown apart (ms of GUI-thread time"
    echo "inside the tick that started a track, and of ticks that found the track still playing)."
    echo
    echo "| runs | starts | missed | p50 | max | tick work (starting) p50 | tick work (starting) max | tick work (idle) p50 |"
    echo "|---|---|---|---|---|---|---|---|"
    "$B/bench_stats" music "$MUSIC_RUNS" "$d"
  } >>"$TABLES"
fi

# ---- 4. Burst ------------------------------------------------------------------------------
if want burst; then
  section "## 4. Burst: $BURST_COUNT \`volume:N\` commands as fast as the client publishes"
  {
    echo "Order checked on the interpreter's entry marks; drain = first publish -> last command"
    echo "started (ms); lateness = largest delay of a 100 ms GUI-thread timer during the burst (ms)."
    echo "With both logs of the debug tab off (as a new installation starts) and on (each command then"
    echo "writes a protocol line and system-log lines). Median of $BURST_REPEATS bursts [smallest–largest]."
    echo
    echo "| QoS | logs | executed | lost | out of order | drain ms | timer lateness ms |"
    echo "|---|---|---|---|---|---|---|"
  } >>"$TABLES"
  for logs in 0 1; do
    for qos in 0 1; do
      dirs=()
      for rep in $(seq 1 "$BURST_REPEATS"); do
        d=$WORK/burst-$logs-$qos-$rep
        mkdir -p "$d"
        log "burst QoS $qos logs $logs run $rep"
        APP_LOGS=$logs start_app "burst$logs$qos$rep" "$WORK/fx" SDL_AUDIODRIVER=dummy \
          VUVEDID_TRACE_FILE="$d/trace.txt"
        pub burst "$BURST_COUNT" "$qos" 'volume:' >"$d/pub.txt"
        for _ in $(seq 1 600); do
          grep -q "^cmd [0-9]* 0 volume:$BURST_COUNT\$" "$d/trace.txt" && break
          sleep 0.1
        done
        sleep 0.5
        stop_app
        dirs+=("$d")
      done
      "$B/bench_stats" burst "$qos | $([[ $logs == 1 ]] && echo on || echo off)" "$BURST_COUNT" \
        "${dirs[@]}" >>"$TABLES"
    done
  done
fi

# ---- 5. Cost -------------------------------------------------------------------------------
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_mb() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
measure() {  # PID SECONDS -> "cpu% rss_mb"
  local pid=$1 secs=$2 hz t0 t1 c0 c1
  hz=$(getconf CLK_TCK)
  c0=$(cpu_ticks "$pid")
  t0=$(date +%s.%N)
  sleep "$secs"
  c1=$(cpu_ticks "$pid")
  t1=$(date +%s.%N)
  awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$hz" -v rss="$(rss_mb "$pid")" \
    'BEGIN { printf "%.2f %s\n", (c1 - c0) / hz / (t1 - t0) * 100, rss }'
}
# cost_measure SECONDS_IDLE SECONDS_PLAYING: "idle_cpu idle_rss playing_cpu playing_rss" of
# the room just started (APP_PID), idle and then playing a room track and four effects; stops it.
cost_measure() {
  local ic ir pc pr
  sleep 5
  read -r ic ir < <(measure "$APP_PID" "$1")
  pub once 'play:long' >/dev/null
  for i in 1 2 3 4; do pub once "fx:100!loop$i.mp3" >/dev/null; done
  sleep 3
  read -r pc pr < <(measure "$APP_PID" "$2")
  stop_app
  echo "$ic $ir $pc $pr"
}
# cost_on SERVER SECONDS_IDLE SECONDS_PLAYING: one row of the cost table for the program with
# its default device buffer on SERVER (dummy: SDL's silent driver; pulse, pipewire: a private
# server's null sink through SDL's pulseaudio and pipewire driver). The server's own
# processes are not counted.
cost_on() {
  local server=$1 idle_s=$2 play_s=$3 drv=dummy name="SDL dummy driver"
  if [[ $server == pulse ]]; then
    CMP_SERVER=pulse drv=pulseaudio name="PulseAudio null sink, SDL pulseaudio"
  elif [[ $server == pipewire ]]; then
    CMP_SERVER=pipewire drv=pipewire name="PipeWire null sink, SDL pipewire"
  fi
  [[ $server != dummy ]] && start_server
  log "cost on $server: idle ${idle_s}s, playing ${play_s}s"
  start_app "cost$server" "$WORK/fx" SDL_AUDIODRIVER=$drv
  read -r idle_cpu idle_rss play_cpu play_rss < <(cost_measure "$idle_s" "$play_s")
  [[ $server != dummy ]] && stop_server
  echo "| $name | idle | $idle_s | $idle_cpu | $idle_rss |" >>"$WORK/cost.md"
  echo "| $name | room music + four effects playing | $play_s | $play_cpu | $play_rss |" >>"$WORK/cost.md"
}
if want cost; then
  : >"$WORK/cost.md"
  saved_server=$CMP_SERVER
  for server in $COST_SERVERS; do
    if [[ $server == dummy ]]; then
      cost_on dummy "$IDLE_SECONDS" "$PLAY_SECONDS"
    else
      cost_on "$server" "$COST_SERVER_SECONDS" "$COST_SERVER_SECONDS"
    fi
  done
  CMP_SERVER=$saved_server
  section "## 5. Cost (the default device buffer, connected, heartbeat every 20 s)"
  {
    echo "CPU % of one core from /proc/PID/stat (user+system) over the window; RSS from /proc/PID/status at"
    echo "its end. On a sound server, the program's own process only (the server's work is not counted)."
    echo
    echo "| output | state | window s | CPU % | RSS MB |"
    echo "|---|---|---|---|---|"
    cat "$WORK/cost.md"
  } >>"$TABLES"
fi

# ---- 6. Month of logs -----------------------------------------------------------------------
if want logs; then
  log "logs: $LOG_DAYS days"
  QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=$WORK "$B/bench_logs" "$LOG_DAYS" \
    >"$WORK/logs.txt"
  g() { awk -v k="$1" '$1 == k {print $2}' "$WORK/logs.txt"; }
  section "## 6. A month of log lines through the real log writers"
  {
    echo "$(g lines_each_kind) heartbeats and as many received commands ($LOG_DAYS days at one each per 20 s),"
    echo "each written as the program writes it (protocol line + system-log line), both logs on."
    echo
    echo "| RSS at start MB | RSS at end MB | peak MB | growth MB | seconds |"
    echo "|---|---|---|---|---|"
    awk -v s="$(g rss_start_kb)" -v e="$(g rss_end_kb)" -v p="$(g rss_peak_kb)" -v t="$(g seconds)" \
      'BEGIN { printf "| %.1f | %.1f | %.1f | %.1f | %s |\n", s/1024, e/1024, p/1024, (e-s)/1024, t }'
    echo
    echo "RSS as the month goes by (lines of each kind -> MB):"
    echo
    awk '$1 == "progress" { printf "%s→%.1f ", $2, $4/1024 } END { print "" }' "$WORK/logs.txt"
  } >>"$TABLES"
fi

# ---- 7. Underruns and the default buffer ---------------------------------------------------
if want underrun; then
  under_name=PulseAudio
  [[ $UNDERRUN_SERVER == pipewire ]] && under_name="PipeWire (pipewire-pulse)"
  section "## 7. Dropouts on a $under_name null sink: room music + four effects, ${UNDERRUN_SECONDS} s per buffer"
  {
    echo "SDL's $UNDERRUN_DRIVER driver into a private null sink, its monitor recorded with \`parec\` (s16le);"
    echo "a dropout is a run of at least 1 ms of silence between the first and the last sound (\`bench_gaps\`):"
    echo "the server had nothing of ours to play. Loaded = a parallel build of this project on every core."
    echo
    echo "| device buffer | machine | seconds recorded | dropouts | longest ms | program CPU % | RSS MB |"
    echo "|---|---|---|---|---|---|---|"
  } >>"$TABLES"
  if [[ $UNDERRUN_SERVER == pipewire ]]; then start_pipewire; else start_pulse; fi
  for load in $UNDERRUN_LOADS; do
    [[ $load == loaded ]] && start_load
    for buf in $UNDERRUN_BUFFERS; do
      d=$WORK/under-$load-$buf
      mkdir -p "$d"
      log "dropouts: $buf frames, $load, ${UNDERRUN_SECONDS}s"
      start_app "under$load$buf" "$WORK/fx" SDL_AUDIODRIVER="$UNDERRUN_DRIVER" VUVEDID_AUDIO_BUFFER=$buf $APP_ENV
      parec -d nullout.monitor --raw --format=s16le --rate=44100 --channels=2 >"$d/rec.raw" &
      REC=$!
      pub once 'play:long' >/dev/null
      for i in 1 2 3 4; do pub once "fx:100!loop$i.mp3" >/dev/null; done
      read -r cpu rss < <(measure "$APP_PID" "$UNDERRUN_SECONDS")
      kill "$REC" 2>/dev/null || true
      wait "$REC" 2>/dev/null || true
      stop_app
      read -r _ secs _ drops _ longest < <("$B/bench_gaps" "$d/rec.raw")
      echo "| $buf | $load | $secs | $drops | $longest | $cpu | $rss |" >>"$TABLES"
      rm -f "$d/rec.raw"
    done
    [[ $load == loaded ]] && stop_load
  done
  if [[ $UNDERRUN_SERVER == pipewire ]]; then stop_pipewire; else stop_pulse; fi
fi

# ---- 8. Stream creation from a cold page cache ----------------------------------------------
if want create; then
  log "stream creation, 10 MB and 100 MB"
  sox -n -r 44100 -c 2 -b 16 "$WORK/c10.wav" synth 262 sine 440 vol 0.3
  lame --quiet -b 320 "$WORK/c10.wav" "$WORK/c10.mp3"
  rm -f "$WORK/c10.wav"
  for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$WORK/c10.mp3"; done >"$WORK/c100.mp3"
  "$B/bench_create" --tries "$CREATE_TRIES" "$WORK/c10.mp3" "$WORK/c100.mp3" >"$WORK/create.txt"
  section "## 8. Stream creation on the GUI thread, cold page cache (ms)"
  {
    echo "\`bench_create\`: the time of one \`StreamCreateFile\` (the file's start only) and of the calls the music"
    echo "player makes right after it (play, volume, length, seconds, activity), each try after the page cache"
    echo "was emptied (eviction method in the table); \"seconds\" is the length those calls saw. The exact"
    echo "length is measured off the GUI thread: \"exact after\" is when it was known, counted from the"
    echo "creation's start, and \"exact s\" what it was."
    echo
    echo "| file | eviction | create ms | follow-up ms | seconds | exact after ms | exact s |"
    echo "|---|---|---|---|---|---|---|"
    awk -F'\t' 'NR > 1 { n = split($1, p, "/"); printf "| %s (%.0f MB) | %s | %s | %s | %s | %s | %s |\n", p[n], ($1 ~ /c100/ ? 100 : 10), $2, $3, $4, $5, $6, $7 }' "$WORK/create.txt"
  } >>"$TABLES"
fi

# ---- 9. Many rooms on one machine -----------------------------------------------------------
# ROOMS programs on one broker and one topic, each in its own folder; every effect published
# must start in every room. The windowless daemon where the binary has one, so the figure is
# what a machine serving many rooms (or a small board serving one) pays.
if want rooms; then
  mode=window
  if "$BUILD/vuvedid" --help | grep -q -- '--headless'; then APP_ARGS=--headless mode=headless; fi
  log "rooms: $ROOMS rooms ($mode), $ROOM_FX effects"
  room_pids=()
  started=0
  for r in $(seq 1 "$ROOMS"); do
    if start_app "room$r" "$WORK/fx" SDL_AUDIODRIVER=dummy VUVEDID_AUDIO_TRACE=1 \
      VUVEDID_TRACE_FILE="$WORK/app-room$r/trace.txt"; then
      started=$((started + 1))
    fi
    room_pids+=("$APP_PID")
    PIDS+=("$APP_PID")
  done
  sleep 10
  rss_all=()
  for p in "${room_pids[@]}"; do rss_all+=("$(rss_mb "$p" 2>/dev/null || echo 0)"); done
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  # Half a second apart: with a 1 s sound at most two of a room's four slots are busy, so
  # every trigger has a free slot.
  pub trigger "$ROOM_FX" 500 'fx:100!beep.mp3' >"$WORK/rooms-pub.txt"
  sleep 3
  heard_min=$ROOM_FX heard_max=0 deaf=0 total=0
  for r in $(seq 1 "$ROOMS"); do
    n=$(grep -c '^sound ' "$WORK/app-room$r/trace.txt" 2>/dev/null || true)
    n=${n:-0}
    total=$((total + n))
    ((n < heard_min)) && heard_min=$n
    ((n > heard_max)) && heard_max=$n
    ((n < ROOM_FX)) && deaf=$((deaf + 1))
  done
  load_after=$(cut -d' ' -f1 /proc/loadavg)
  for p in "${room_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${room_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  APP_ARGS=start
  read -r rss_med rss_max < <(printf '%s\n' "${rss_all[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.1f %.1f\n", v[int((NR + 1) / 2)], v[NR] }')
  section "## 9. $ROOMS rooms on one machine and one broker"
  {
    echo "Each room its own process ($mode, SDL dummy driver, both logs on), all subscribed to one"
    echo "topic; $ROOM_FX × \`fx:100!beep.mp3\` published 500 ms apart. A room hears an effect when its"
    echo "mixer plays the effect's first sound. RSS per room from /proc/PID/status after 10 s idle."
    echo
    echo "| rooms started | effects | effects heard, per room min / max | rooms that missed one | RSS MB per room, median / max | load average before / after |"
    echo "|---|---|---|---|---|---|"
    echo "| $started of $ROOMS | $ROOM_FX | $heard_min / $heard_max | $deaf | $rss_med / $rss_max | $load_before / $load_after |"
  } >>"$TABLES"
fi

# ---- 10. As installed ------------------------------------------------------------------------
# A room as a new user gets it: an MQTT.ini without [audio] keys, none of the audio variables
# in its environment (ASI_UNSET), started as ASI_ARGS says, finding the sound server the way a
# desktop session does (XDG_RUNTIME_DIR of that server), on whatever output it chooses there.
# Three runs per server: publish -> sound side by side with the server's floor and the
# one-liner (ASI_LOADS), dropouts with music and four effects (ASI_UNDERRUN_LOADS), idle and
# playing cost beside part 5's configuration; then the figures against their targets.
ASI_UNSET="PULSE_SERVER PULSE_SINK PULSE_LATENCY_MSEC PULSE_PROP PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE
  PIPEWIRE_LATENCY PIPEWIRE_QUANTUM PIPEWIRE_RATE PIPEWIRE_NODE PIPEWIRE_PROPS SDL_AUDIODRIVER
  SDL_AUDIO_DEVICE_NAME VUVEDID_AUDIO_BUFFER VUVEDID_AUDIO_TRACE VUVEDID_TRACE_FILE"
asi_server_name() { if [[ $1 == pipewire ]]; then echo "PipeWire"; else echo "PulseAudio"; fi; }
# start_asi_app NAME FXFOLDER ARGS [TRACEFILE]: the room as installed, on the running server.
start_asi_app() {
  local name=$1 fxdir=$2 args=$3 tracefile=${4:-} more=()
  [[ -n $tracefile ]] && more+=(VUVEDID_TRACE_FILE="$tracefile")
  APP_INI_EXTRA=$ASI_INI_EXTRA APP_ARGS=$args APP_UNSET=$ASI_UNSET \
    start_app "$name" "$fxdir" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" "${more[@]}"
}
# server_view PID: how the running server shows that process's playback stream, one line.
# PulseAudio: its sink input. PipeWire: its node, found by the process id of the node or of
# the node's client (a stream on PipeWire's own protocol carries it only on its client).
server_view() {
  if [[ $CMP_SERVER == pipewire ]]; then
    pw-dump 2>/dev/null | jq -r --arg pid "$1" '
      def pid: (.info.props["application.process.id"] // "") | tostring;
      (map(select(.type == "PipeWire:Interface:Client" and pid == $pid) | .id)) as $clients
      | [.[] | select(.type == "PipeWire:Interface:Node")
         | select(pid == $pid or (.info.props["client.id"] as $c | $clients | index($c)))
         | "node \(.id) \(.info.props["media.class"] // "-"): node.name=\(.info.props["node.name"] // "-"), client.api=\(.info.props["client.api"] // "none (PipeWire'"'"'s own protocol)"), node.latency=\(.info.props["node.latency"] // "-"), state=\(.info.state)"]
      | if length == 0 then "no node of this process on the server" else join("; ") end' 2>/dev/null ||
      echo "not known (pw-dump or jq failed)"
    return 0
  fi
  pactl list sink-inputs 2>/dev/null | awk -v pid="$1" '
    function flush() { if (hit) { sub(/; $/, "", line); print line; found = 1 } hit = 0; line = "" }
    /^Sink Input #/ { flush(); next }
    /^\t(Driver|Buffer Latency|Sink Latency|Sample Specification):/ {
      v = $0; sub(/^\t/, "", v); line = line v "; " }
    /^\t\t(application\.name|media\.name|node\.name|client\.api|node\.latency|application\.process\.binary) = / {
      v = $0; sub(/^\t\t/, "", v); gsub(/"/, "", v); line = line v "; " }
    /^\t\tapplication\.process\.id = / { if ($0 ~ "\"" pid "\"") hit = 1 }
    END { flush(); if (!found) print "no playback stream of this process on the server" }'
}
# asi_output DIR: what the room said about its output in DIR/trace.txt ("output" marks): the
# last account, and every output it had if more than one. Empty without marks.
asi_output() {
  awk '$1 == "output" { t = $0; sub(/^output [0-9]+ [0-9]+ /, "", t); last = t
         k = t; sub(/ .*/, "", k); if (!(k in seen)) { seen[k] = 1; kinds = kinds (kinds ? ", " : "") k } }
       END { if (last != "") { printf "%s", last; if (kinds ~ /,/) printf " (outputs this run: %s)", kinds; print "" } }' \
    "$1/trace.txt" 2>/dev/null
}
# own_count DIR: the underruns the room's output counted itself, from its last "output" mark.
own_count() {
  local o
  o=$(asi_output "$1")
  if [[ -z $o ]]; then echo "not marked"
  elif [[ $o == sdl* ]]; then echo "n/a (SDL does not count)"
  else sed -E 's/.* underruns=([0-9]+).*/\1/' <<<"$o"; fi
}
# row_field ROW N: the Nth cell of a Markdown table row (1: the label).
row_field() { awk -F'|' -v n="$(($2 + 1))" '{ gsub(/ /, "", $n); print $n }' <<<"$1"; }
FIG=$WORK/asi-figures.txt
: >"$FIG"

asi_compare() {  # SERVER LOAD
  CMP_SERVER=$1
  local load=$2 server_name tag=asi-$1-$2 others=0 nprog=1 d runs=() ms frames
  server_name=$(asi_server_name "$CMP_SERVER")
  [[ $load == quiet || $ASI_OTHERS_LOADED == 1 ]] && others=1
  local floors=$ASI_FLOOR_MS floors_pw=
  [[ $CMP_SERVER == pipewire ]] && floors=$ASI_FLOOR_MS_PW floors_pw=$ASI_FLOOR_PW_FRAMES
  ((others)) && nprog=$((nprog + 1 + $(wc -w <<<"$floors $floors_pw")))
  log "as installed: private $server_name, $load"
  start_server
  SPAN=$(((ASI_COUNT * FX_INTERVAL_MS / 1000 + 25) * nprog + 70))
  recorders_start "$tag" "$SPAN"
  [[ $load == loaded ]] && start_load

  d=$WORK/$tag-ours
  mkdir -p "$d"
  log "as installed: this program ($ASI_ARGS), $ASI_COUNT triggers"
  watch_start "$d"
  start_asi_app "asi$CMP_SERVER$load" "$WORK/fxclick" "$ASI_ARGS" "$d/trace.txt"
  echo "$APP_PID" >"$d/pid.txt"
  sleep 1
  server_view "$APP_PID" >"$d/server-view.txt"
  CMP_COUNT=$ASI_COUNT triggers_into "$d"
  stop_app
  cp "$APP_DIR/out.txt" "$d/out.txt" 2>/dev/null || true
  watch_stop
  runs+=("vuvedid as installed@@$d")
  if ((others)); then
    for ms in $floors; do
      d=$WORK/$tag-floor$ms
      log "as installed: the server's floor (a bare pulse client ${ms} ms ahead)"
      CMP_COUNT=$ASI_COUNT WATCH_XRUNS=1 floor_into "$d" bench_floor "$ms"
      runs+=("floor: a bare pulse client ${ms} ms ahead@@$d")
    done
    for frames in $floors_pw; do
      d=$WORK/$tag-floorpw$frames
      log "as installed: PipeWire's own floor (a bare native client, quantum $frames)"
      CMP_COUNT=$ASI_COUNT WATCH_XRUNS=1 floor_into "$d" bench_floor_pw "$frames"
      runs+=("floor: a bare native PipeWire client, quantum $frames@@$d")
    done
    CMP_COUNT=$ASI_COUNT script_into "$WORK/$tag-script"
    runs+=("$SCRIPT_LABEL@@$WORK/$tag-script")
  fi
  [[ $load == loaded ]] && stop_load
  recorders_stop

  local load_name=quiet
  [[ $load == loaded ]] && load_name="under load (a parallel build on every core)"
  local ours=$WORK/$tag-ours under_head="server underruns" r label i=0 row under own
  [[ $CMP_SERVER == pipewire ]] && under_head="late cycles of its node (graph profiler)"
  section "### 10a. As installed on $server_name, machine $load_name: publish -> sound on the null sink (ms)"
  {
    echo "Output: **$(asi_output "$ours" || true)**"
    echo "(the room's own account: its \"output\" trace mark; kind, frames per render, underruns it"
    echo "counted, lost outputs opened again, real-time thread)."
    echo "The server's view of our stream: $(cat "$ours/server-view.txt")."
    if grep -q . "$ours/out.txt" 2>/dev/null; then
      echo "The room's notices (stderr): $(head -c 600 "$ours/out.txt" | tr '\n' ' ')"
    fi
    echo
    if [[ $CMP_SERVER == pipewire ]]; then
      echo "Recorded from the null sink's monitor by \`bench_onsets_pw\` (PipeWire's own protocol, each"
      echo "buffer stamped as the graph hands it over: $(sed 's/^bench_onsets_pw: //' "$WORK/onsets-$tag.err"));"
    else
      echo "Recorded from the null sink's monitor by \`bench_onsets\` ($(sed 's/^bench_onsets: //' "$WORK/onsets-$tag.err"));"
    fi
    echo "$ASI_COUNT triggers each, one every $FX_INTERVAL_MS ms, a 1 s file whose first 150 ms sound."
    if [[ $CMP_SERVER == pipewire ]]; then
      echo "Late cycles: graph cycles at whose end the program's node had not finished (pw-top's ERR),"
      echo "with the xruns the graph's driver counted meanwhile."
    else
      echo "Server underruns: the \"Implicit underrun\" lines PulseAudio logged during that program's triggers."
    fi
    echo "Own count: the underruns our output counted itself (its last \"output\" mark)."
    echo
    echo "| program | triggers heard | missed | p50 | p90 | p99 | max | $under_head | own count |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for r in "${runs[@]}"; do
      label=${r%%@@*} d=${r#*@@}
      cp "$WORK/onsets-$tag.txt" "$d/onsets.txt"
      if [[ $CMP_SERVER == pipewire ]]; then
        under="n/a"
        [[ -f $d/xruns.txt ]] && under=$(xruns_of "$d")
      else
        under=$(cat "$d/underruns.txt")
      fi
      own="n/a"
      [[ $d == "$ours" ]] && own=$(own_count "$d")
      row=$("$B/bench_stats" onsets "$label" "$d" 2>"$WORK/p50-$tag-$i")
      echo "$row $under | $own |"
      if [[ $d == "$ours" ]]; then
        echo "$CMP_SERVER $load heard $(row_field "$row" 2) missed $(row_field "$row" 3) p50 $(row_field "$row" 4) p99 $(row_field "$row" 6) max $(row_field "$row" 7) underruns ${under// /_} own ${own// /_}" >>"$FIG"
        local o
        o=$(asi_output "$d")
        echo "$CMP_SERVER output ${o:-not marked (no \"output\" trace mark in this build)}" | tr ' ' '_' |
          sed 's/_/ /; s/_/ /' >>"$FIG"
      fi
      i=$((i + 1))
    done
    if [[ $CMP_SERVER == pipewire ]]; then
      echo
      echo "The same run as \`bench_onsets\` heard it through pipewire-pulse (each onset placed by that"
      echo "record stream's sample clock: $(sed 's/^bench_onsets: //' "$WORK/onsets-$tag-pulse.err")):"
      echo
      echo "| program | triggers heard | missed | p50 | p90 | p99 | max |"
      echo "|---|---|---|---|---|---|---|"
      for r in "${runs[@]}"; do
        label=${r%%@@*} d=${r#*@@}
        mkdir -p "$d/pulse"
        cp "$d/pub.txt" "$d/pulse/pub.txt"
        cp "$WORK/onsets-$tag-pulse.txt" "$d/pulse/onsets.txt"
        "$B/bench_stats" onsets "$label" "$d/pulse" 2>/dev/null
      done
    fi
    if ((others)); then
      local a b ratio
      a=$(awk '{print $2}' "$WORK/p50-$tag-0")
      b=$(awk '{print $2}' "$WORK/p50-$tag-$((${#runs[@]} - 1))")
      ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (a > 0) printf "%.1f", b / a; else print "n/a" }')
      echo
      echo "Ratio of the p50s (one-liner / vuvedid as installed), same run: **${ratio}×**."
      echo "$CMP_SERVER $load ratio $ratio" >>"$FIG"
    fi
  } >>"$TABLES"
  stop_server
}

asi_underrun() {  # SERVER LOAD
  CMP_SERVER=$1
  local load=$2 d=$WORK/asi-under-$1-$2 u0 cpu rss secs drops longest under own
  mkdir -p "$d"
  start_server
  [[ $load == loaded ]] && start_load
  log "as installed, dropouts: $(asi_server_name "$CMP_SERVER"), $load, ${UNDERRUN_SECONDS}s"
  watch_start "$d"
  u0=$(server_underruns)
  start_asi_app "asiunder$CMP_SERVER$load" "$WORK/fx" "$ASI_ARGS" "$d/trace.txt"
  echo "$APP_PID" >"$d/pid.txt"
  parec -d nullout.monitor --raw --format=s16le --rate=44100 --channels=2 >"$d/rec.raw" &
  REC=$!
  pub once 'play:long' >/dev/null
  for i in 1 2 3 4; do pub once "fx:100!loop$i.mp3" >/dev/null; done
  sleep 1
  server_view "$APP_PID" >"$d/server-view.txt"
  read -r cpu rss < <(measure "$APP_PID" "$UNDERRUN_SECONDS")
  kill "$REC" 2>/dev/null || true
  wait "$REC" 2>/dev/null || true
  under=$(($(server_underruns) - u0))
  stop_app
  cp "$APP_DIR/out.txt" "$d/out.txt" 2>/dev/null || true
  watch_stop
  [[ $load == loaded ]] && stop_load
  stop_server
  [[ $CMP_SERVER == pipewire ]] && under=$(xruns_of "$d")
  own=$(own_count "$d")
  read -r _ secs _ drops _ longest < <("$B/bench_gaps" "$d/rec.raw")
  rm -f "$d/rec.raw"
  echo "| $(asi_server_name "$CMP_SERVER") | $load | $(asi_output "$d" | sed -E 's/ playing=[01]//; s/ underruns=[0-9]+//') | $secs | $drops | $longest | $under | $own | $cpu | $rss |" >>"$WORK/asi-under.md"
  echo "$CMP_SERVER $load dropouts $drops seconds $secs underruns ${under// /_} own ${own// /_}" >>"$FIG"
  echo "- $(asi_server_name "$CMP_SERVER"), $load: $(asi_output "$d"); server's view: $(cat "$d/server-view.txt")" >>"$WORK/asi-under-views.md"
}

# The cost rows of part 5 as recorded in RESULTS.md before this run, for SERVER.
part5_recorded() {
  local name="PulseAudio null sink"
  [[ $1 == pipewire ]] && name="PipeWire null sink"
  awk -v name="$name" '/^## 5\. Cost/ { on = 1; next } on && /^## / { exit }
    on && index($0, "| " name) == 1 { n = split($0, f, "|"); gsub(/ /, "", f[3]); gsub(/^ +| +$/, "", f[5]); gsub(/^ +| +$/, "", f[6])
      printf "%s %s %s\n", (f[3] == "idle" ? "idle" : "playing"), f[5], f[6] }' "$ROOT/bench/RESULTS.md" 2>/dev/null
}
asi_cost() {  # SERVER
  CMP_SERVER=$1
  local name drv=pulseaudio ic ir pc pr label
  name=$(asi_server_name "$CMP_SERVER")
  [[ $CMP_SERVER == pipewire ]] && drv=pipewire
  start_server
  # Part 5's configuration first (window, SDL's driver for this server, its default buffer),
  # then the room as installed: the window program, the same form as part 5, and the form
  # ASI_ARGS names when that is another.
  local forms=("sdl:start" "asi:start")
  [[ $ASI_ARGS != start ]] && forms+=("asi:$ASI_ARGS")
  for f in "${forms[@]}"; do
    local kind=${f%%:*} args=${f#*:}
    log "as installed, cost on $name: $kind $args, ${COST_SERVER_SECONDS}s idle and playing"
    if [[ $kind == sdl ]]; then
      APP_ARGS=start start_app "asicostsdl$CMP_SERVER" "$WORK/fx" SDL_AUDIODRIVER=$drv
      label="part 5's configuration: \`start\`, SDL $drv driver"
    else
      start_asi_app "asicost$CMP_SERVER${args//-/}" "$WORK/fx" "$args"
      label="as installed: \`$args\`"
    fi
    sleep 1
    local view
    view=$(server_view "$APP_PID")
    read -r ic ir pc pr < <(cost_measure "$COST_SERVER_SECONDS" "$COST_SERVER_SECONDS")
    echo "| $name | $label | idle | $COST_SERVER_SECONDS | $ic | $ir |" >>"$WORK/asi-cost.md"
    echo "| $name | $label | room music + four effects playing | $COST_SERVER_SECONDS | $pc | $pr |" >>"$WORK/asi-cost.md"
    echo "- $name, $label: $view" >>"$WORK/asi-cost-views.md"
    echo "$CMP_SERVER cost $kind:$args idle $ic $ir playing $pc $pr" >>"$FIG"
  done
  while read -r state cpu rss; do
    echo "| $name | RESULTS.md part 5 as recorded before this run | $state | | $cpu | $rss |" >>"$WORK/asi-cost.md"
    echo "$CMP_SERVER part5 $state $cpu $rss" >>"$FIG"
  done < <(part5_recorded "$CMP_SERVER")
  stop_server
}

# The targets table: each figure of this run against its target.
asi_targets() {
  section "### 10d. As installed: the figures against their targets"
  {
    echo "Met / missed as this run measured it ($ASI_COUNT triggers per program, ${UNDERRUN_SECONDS} s of"
    echo "dropout run; the targets are set for 1000 triggers and 600 s). Load average now: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo
    echo "| target | PulseAudio | PipeWire |"
    echo "|---|---|---|"
    awk -v count="$ASI_COUNT" -v secs="$UNDERRUN_SECONDS" '
      function cell(s, k) { return (s SUBSEP k) in v ? v[s, k] : "" }
      function judge(x, ok) { return x == "" ? "not run" : x " (" (ok ? "met" : "missed") ")" }
      function num(x) { return x == "" || x == "n/a" ? -1 : x + 0 }
      # "heard/missed/p50/p99/max/underruns/own" of the compare runs
      $3 == "heard" { for (i = 3; i < NF; i += 2) v[$1, $2 "." $i] = $(i + 1) }
      $2 == "output" { t = $0; sub(/^[a-z]+ output /, "", t); gsub(/_/, " ", t); v[$1, "output"] = t }
      $3 == "ratio" { v[$1, $2 ".ratio"] = $4 }
      $3 == "dropouts" { v[$1, $2 ".dropouts"] = $4; v[$1, $2 ".dsecs"] = $6; u = $8; gsub(/_/, " ", u); v[$1, $2 ".dunder"] = u }
      $2 == "cost" { v[$1, $3 ".idlecpu"] = $5; v[$1, $3 ".idlerss"] = $6 }
      $2 == "part5" && $3 == "idle" { v[$1, "p5.idlecpu"] = $4; v[$1, "p5.idlerss"] = $5 }
      END {
        split("pulse pipewire", S, " ")
        printf "| output chosen (its own account) |"; for (j = 1; j <= 2; j++) printf " %s |", cell(S[j], "output") == "" ? "not run" : cell(S[j], "output"); print ""
        printf "| quiet p50 <= 8 ms |"; for (j = 1; j <= 2; j++) { x = cell(S[j], "quiet.p50"); printf " %s |", judge(x, num(x) >= 0 && num(x) <= 8) } print ""
        printf "| quiet p99 <= 12 ms |"; for (j = 1; j <= 2; j++) { x = cell(S[j], "quiet.p99"); printf " %s |", judge(x, num(x) >= 0 && num(x) <= 12) } print ""
        printf "| loaded p99 <= 20 ms |"; for (j = 1; j <= 2; j++) { x = cell(S[j], "loaded.p99"); printf " %s |", judge(x, num(x) >= 0 && num(x) <= 20) } print ""
        printf "| 0 missed of %d, quiet |", count; for (j = 1; j <= 2; j++) { x = cell(S[j], "quiet.missed"); printf " %s |", judge(x, x == "0") } print ""
        printf "| 0 missed of %d, loaded |", count; for (j = 1; j <= 2; j++) { x = cell(S[j], "loaded.missed"); printf " %s |", judge(x, x == "0") } print ""
        printf "| one-liner p50 / ours p50, quiet: >= 3x PulseAudio, >= 10x PipeWire |"
        for (j = 1; j <= 2; j++) { x = cell(S[j], "quiet.ratio"); printf " %s |", judge(x == "" ? "" : x "x", num(x) >= (S[j] == "pulse" ? 3 : 10)) } print ""
        printf "| 0 dropouts in %d s of music + four effects, loaded (gaps heard; the server'"'"'s count) |", secs
        # Met only when neither the recording nor the server saw one.
        for (j = 1; j <= 2; j++) { x = cell(S[j], "loaded.dropouts"); y = cell(S[j], "loaded.dunder")
          printf " %s |", x == "" ? "not run" : judge(x " gaps; server: " y, x == "0" && y ~ /^0( |$)/) } print ""
        printf "| idle CPU %% and RSS MB (as installed, `start`) no worse than part 5 |"
        for (j = 1; j <= 2; j++) { c = cell(S[j], "asi:start.idlecpu"); r = cell(S[j], "asi:start.idlerss")
          pc = cell(S[j], "p5.idlecpu"); pr = cell(S[j], "p5.idlerss"); sc = cell(S[j], "sdl:start.idlecpu"); sr = cell(S[j], "sdl:start.idlerss")
          if (c == "") { printf " not run |"; continue }
          printf " %s %% / %s MB; RESULTS.md part 5: %s %% / %s MB (%s); part 5'"'"'s setup this run: %s %% / %s MB (%s) |", c, r,
            pc == "" ? "?" : pc, pr == "" ? "?" : pr, pc == "" ? "no record" : (c + 0 <= pc + 0 && r + 0 <= pr + 0 ? "met" : "missed"),
            sc, sr, sc == "" ? "not run" : (c + 0 <= sc + 0 && r + 0 <= sr + 0 ? "met" : "missed") }
        print ""
      }' "$FIG"
  } >>"$TABLES"
}

if want asinstalled; then
  log "as installed: servers $ASI_SERVERS, runs $ASI_PARTS"
  section "## 10. As installed: no [audio] keys, no audio variables, on PulseAudio and PipeWire"
  {
    echo "The room as a new user gets it: an MQTT.ini with no \`[audio]\` keys, none of"
    echo "\`$(tr -s ' \n' ' ' <<<"$ASI_UNSET" | sed 's/ $//')\` in its environment, started as \`vuvedid $ASI_ARGS\`"
    echo "($( [[ $ASI_ARGS == --headless ]] && echo "the service's form, packaging/vuvedid.service" || echo "as given by ASI_ARGS")), finding its server"
    echo "through XDG_RUNTIME_DIR as in a desktop session: whichever output it chooses there is measured."
    echo "Servers: a private PulseAudio $(pkgver pulseaudio) and a private PipeWire $(pkgver pipewire) with"
    echo "pipewire-pulse and wireplumber, each with a null sink \"nullout\" as the default sink."
    echo "The latency runs trace the room (\`VUVEDID_TRACE_FILE\`, for its \"output\" marks); the cost runs do not."
    if [[ -n $ASI_INI_EXTRA ]]; then
      echo
      echo "**Not as installed this time**: the room's MQTT.ini also has \`$(printf '%b' "$ASI_INI_EXTRA" | tr '\n' ' ' | sed 's/ $//')\` (ASI_INI_EXTRA)."
    fi
  } >>"$TABLES"
  if [[ " $ASI_PARTS " == *" compare "* ]]; then
    for load in $ASI_LOADS; do
      for server in $ASI_SERVERS; do asi_compare "$server" "$load"; done
    done
  fi
  if [[ " $ASI_PARTS " == *" underrun "* ]]; then
    : >"$WORK/asi-under.md"
    : >"$WORK/asi-under-views.md"
    for server in $ASI_SERVERS; do
      for load in $ASI_UNDERRUN_LOADS; do asi_underrun "$server" "$load"; done
    done
    section "### 10b. As installed: dropouts, room music + four effects, ${UNDERRUN_SECONDS} s per run"
    {
      echo "The null sink's monitor recorded with \`parec\`; a dropout is a run of at least 1 ms of silence"
      echo "between the first and the last sound (\`bench_gaps\`). Server: on PulseAudio the \"Implicit"
      echo "underrun\" lines it logged for the run; on PipeWire the late cycles of our node (graph profiler)."
      echo "Own count: the underruns our output counted itself. Loaded = a parallel build on every core."
      echo
      echo "| server | machine | output | seconds recorded | dropouts | longest ms | server | own count | program CPU % | RSS MB |"
      echo "|---|---|---|---|---|---|---|---|---|---|"
      cat "$WORK/asi-under.md"
      echo
      cat "$WORK/asi-under-views.md"
    } >>"$TABLES"
  fi
  if [[ " $ASI_PARTS " == *" cost "* ]]; then
    : >"$WORK/asi-cost.md"
    : >"$WORK/asi-cost-views.md"
    for server in $ASI_SERVERS; do asi_cost "$server"; done
    section "### 10c. As installed: cost beside part 5 on the same server"
    {
      echo "As part 5: connected, heartbeat on, no tracing; CPU % of one core (user+system) over the window,"
      echo "RSS at its end, the program's own process only. Part 5's configuration measured again in this"
      echo "run, and its figures as RESULTS.md recorded them before the run."
      echo
      echo "| server | program | state | window s | CPU % | RSS MB |"
      echo "|---|---|---|---|---|---|"
      cat "$WORK/asi-cost.md"
      echo
      echo "The server's view of each program's stream:"
      echo
      cat "$WORK/asi-cost-views.md"
    } >>"$TABLES"
  fi
  asi_targets
fi

# ---- Report --------------------------------------------------------------------------------
{
  echo "# Benchmark results"
  echo
  echo "Produced by \`bench/run.sh\` ($ENV_LINE) on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "- Machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo), kernel $(uname -r)"
  echo "- Packages: qt6 $(pkgver libqt6core6), SDL2 $(pkgver libsdl2-2.0-0), mpg123 $(pkgver libmpg123-0), mosquitto $(pkgver mosquitto), PulseAudio $(pkgver pulseaudio), PipeWire $(pkgver pipewire)"
  echo "- Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (parts marked \"under load\" add a"
  echo "  parallel build of their own). Single figures are noisy; comparisons are made side by side"
  echo "  in one run."
  echo "- Cells: median over the repeated runs, [smallest–largest run] where there was more than one."
  cat "$TABLES"
} >"$RESULTS"
log "wrote $RESULTS"
