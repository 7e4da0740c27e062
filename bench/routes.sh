#!/bin/bash
# Routed outputs: publish -> sound heard on a routed sink beside the room's own (default) sink
# in the same run, and what four routed outputs playing at once cost the program.
#   bench/routes.sh [BUILD_DIR] [SECONDS]
# A private PulseAudio (null sinks "room" the default, "phone", "hall", "radio", "shelf"), a
# private mosquitto on 127.0.0.1 and the windowless room with
#   [route] phone=phone hall=hall radio=radio shelf=shelf
# Needs a build configured with -DVUVEDID_BENCH=ON.
# Part 1, for SECONDS (default 60): a short blip every second, alternately "fx:100!door.wav"
# (no route: the default sink "room") and "fx:100!phone/blip.wav" (the "phone" sink); bench_onsets
# stamps the onsets on both monitors; each publish is matched with the first onset on its sink
# within 300 ms. Part 2, for SECONDS/2: one long effect on each of the four routed sinks at
# once; the room's CPU (utime + stime over the part) and its RSS at the end.
# Prints a markdown block; the figures depend on the machine and what else it runs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
SECONDS_RUN=${2:-60}
# shellcheck disable=SC2034  # read by bench/broker.sh
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)
WORK=$(mktemp -d /tmp/vuvedid-routes.XXXXXX)
PIDS=()
log() { echo "routes: $*" >&2; }
broker_started() { PIDS+=("$1"); }
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
# shellcheck source=bench/broker.sh
. "$ROOT/bench/broker.sh"

cmake --build "$BUILD" --target vuvedid-headless bench_pub bench_onsets >/dev/null

# ---- Sound files: blips for the onsets, long tones for the load ----------------------------
FX=$WORK/signals
mkdir -p "$FX"/{phone,hall,radio,shelf} "$WORK/music"
sox -n -r 44100 -c 2 "$FX/door.wav" synth 0.08 sine 880 vol 0.5
sox -n -r 44100 -c 2 "$FX/phone/blip.wav" synth 0.08 sine 660 vol 0.5
for s in phone hall radio shelf; do
  sox -n -r 44100 -c 2 "$FX/$s/long.wav" synth "$SECONDS_RUN" sine 440 vol 0.3
done

# ---- The sound server -------------------------------------------------------------------
export XDG_RUNTIME_DIR=$WORK/pulse
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L module-native-protocol-unix \
  -L "module-null-sink sink_name=room rate=44100 channels=2" >"$WORK/pulse.log" 2>&1 &
PIDS+=($!)
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
for _ in $(seq 1 50); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
for s in phone hall radio shelf; do
  pactl load-module module-null-sink "sink_name=$s" rate=44100 channels=2 >/dev/null
done
pactl set-default-sink room

# ---- Broker and room ------------------------------------------------------------------------
PORT=$(free_port)
start_broker "$WORK" "$PORT"
APP=$WORK/app
mkdir -p "$APP"
cp "$BUILD/vuvedid-headless" "$APP/"
cat >"$APP/MQTT.ini" <<EOF
[MQTT]
ip=127.0.0.1
port=$PORT
login=routes
UID=routes
topic=room/cmd
chbx_act=1
[folder]
folder_m=$WORK/music
folder_s=$FX
[protokol]
log=0
protokol=0
[audio]
output=pulse
[route]
phone=phone
hall=hall
radio=radio
shelf=shelf
EOF
(cd "$APP" && exec env QT_QPA_PLATFORM=offscreen SPEECHD_ADDRESS=unix_socket:"$APP/no-speech" \
  ./vuvedid-headless >"$APP/out.txt" 2>&1) &
APP_PID=$!
PIDS+=("$APP_PID")
for _ in $(seq 1 100); do
  grep -Eq " routes [0-2] room/cmd" "$WORK/broker.log" 2>/dev/null && break
  sleep 0.1
done
sleep 1
pub() { "$BUILD/bench/bench_pub" "$PORT" room/cmd "$@"; }

# ---- 1. Publish -> heard, default and routed sink side by side -------------------------------
HALF=$((SECONDS_RUN / 2))
"$BUILD/bench/bench_onsets" room.monitor $((SECONDS_RUN + 3)) >"$WORK/onsets-room.txt" &
ON1=$!
"$BUILD/bench/bench_onsets" phone.monitor $((SECONDS_RUN + 3)) >"$WORK/onsets-phone.txt" &
ON2=$!
PIDS+=("$ON1" "$ON2")
sleep 1.5
pub trigger "$HALF" 2000 'fx:100!door.wav' >"$WORK/pub-room.txt" &
P1=$!
sleep 1
pub trigger "$HALF" 2000 'fx:100!phone/blip.wav' >"$WORK/pub-phone.txt"
wait "$P1"
wait "$ON1" "$ON2" || true

python3 - "$WORK" <<'PY' >"$WORK/latency.md"
import statistics, sys
work = sys.argv[1]
def stamps(path, kind):
    out = []
    for line in open(path):
        f = line.split()
        if f and f[0] == kind:
            out.append(int(f[1]))
    return out
print("| sink | triggers | heard | median ms | p90 ms | max ms |")
print("|---|---|---|---|---|---|")
for sink, what in (("room", "default, unrouted effect"), ("phone", "routed effect")):
    pubs = stamps(f"{work}/pub-{sink}.txt", "pub")
    onsets = stamps(f"{work}/onsets-{sink}.txt", "onset")
    lat = []
    for p in pubs:
        later = [o - p for o in onsets if 0 <= o - p < 300_000_000]
        if later:
            lat.append(min(later) / 1e6)
    lat.sort()
    if lat:
        p90 = lat[min(len(lat) - 1, int(0.9 * len(lat)))]
        print(f"| {sink} ({what}) | {len(pubs)} | {len(lat)} | {statistics.median(lat):.1f} | "
              f"{p90:.1f} | {lat[-1]:.1f} |")
    else:
        print(f"| {sink} ({what}) | {len(pubs)} | 0 | - | - | - |")
PY

# ---- 2. Four routed outputs playing at once ----------------------------------------------------
for s in phone hall radio shelf; do pub once "fx:100!$s/long.wav" >/dev/null; done
sleep 1
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$APP_PID/stat"; }
c0=$(cpu)
t0=$(date +%s.%N)
sleep $((SECONDS_RUN / 2))
c1=$(cpu)
t1=$(date +%s.%N)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$APP_PID/status")
# Which of the four sinks really sounded during the part (their monitors, a third of a second).
sounding=""
for s in phone hall radio shelf; do
  peak=$(timeout 0.4 parec -d "$s.monitor" --raw --format=s16le --rate=44100 --channels=2 2>/dev/null |
    sox -t raw -r 44100 -e signed -b 16 -c 2 - -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}' ||
    true)
  if python3 -c "import sys; sys.exit(0 if float('${peak:-0}') > 0.1 else 1)"; then sounding+=" $s"; fi
done
load=$(python3 -c "print(f'{100 * ($c1 - $c0) / $ticks / ($t1 - $t0):.1f}')")

echo "### Routed outputs ($(date -u +%F), ${SECONDS_RUN} s, PulseAudio null sinks, loaded machine)"
echo
echo "Publish -> first sound on the sink (a blip every 2 s per sink, alternating):"
echo
cat "$WORK/latency.md"
echo
echo "Four routed outputs playing one effect each for $((SECONDS_RUN / 2)) s (sounding at the end:${sounding:- none}): CPU ${load} % of one core, RSS $((rss / 1024)) MB."
echo
echo "Build: $(grep -m1 CMAKE_BUILD_TYPE: "$BUILD/CMakeCache.txt" | cut -d= -f2). Taken on a 2-core machine shared with other"
echo "builds and tests: the figures show the order of magnitude and the routed sink beside the"
echo "default in one run, not a quiet machine's."
