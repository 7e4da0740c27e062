#!/usr/bin/env bash
# A room's engine idle on a private PipeWire (null sink, no recorder, so the sink may suspend
# as a real one does), with the stream resting when quiet ([audio] idle_suspend=1) and
# without: the CPU of the room and of the daemon over IDLE_SECONDS of nothing, and play ->
# first mixed sound after QUIET_SECONDS of quiet against right after a sound.
#
#   IDLE_SECONDS=30 TRIES=8 QUIET_SECONDS=4 BUILD=build bench/pw_idle.sh
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/private-pipewire.sh"
BUILD=${BUILD:-$ROOT/build-bench}
IDLE_SECONDS=${IDLE_SECONDS:-30}
TRIES=${TRIES:-8}
QUIET_SECONDS=${QUIET_SECONDS:-4}
if [[ ! -x $BUILD/bench/bench_pw_idle ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUVEDID_BENCH=ON >/dev/null
  cmake --build "$BUILD" --target bench_pw_idle >/dev/null
fi

WORK=$(mktemp -d /tmp/vuvedid-pwidle.XXXXXX)
PW_PID=
cleanup() {
  if [[ -n "$PW_PID" ]]; then kill -- -"$PW_PID" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap cleanup EXIT

start_private_pipewire "$WORK/pw"
DAEMON=$(pgrep -g "$PW_PID" -x pipewire | head -1)
sox -n -r 44100 -c 2 -b 16 "$WORK/tone.wav" synth 0.15 sine 440 vol 0.5

# play -> onset on the sink: bench_onsets_pw records the sink's monitor meanwhile (which keeps
# the sink itself running: what is left is our stream's own wake).
for rest in 0 1; do
  "$BUILD/bench/bench_onsets_pw" nullout 600 >"$WORK/onsets$rest" &
  ONSETS=$!
  for _ in $(seq 1 50); do grep -q ready "$WORK/onsets$rest" && break; sleep 0.1; done
  "$BUILD/bench/bench_pw_idle" "$rest" "$IDLE_SECONDS" "$TRIES" "$WORK/tone.wav" \
    "$QUIET_SECONDS" "$DAEMON" | tee "$WORK/plays$rest" | grep -v '^play '
  kill -TERM "$ONSETS"
  wait "$ONSETS" || true
  awk -v rest="$rest" '
    $1 == "onset" { on[++n] = $2 }
    $1 == "play" { kind[++p] = $2; at[p] = $3 }
    END {
      for (i = 1; i <= p; ++i)
        for (j = 1; j <= n; ++j)
          if (on[j] >= at[i] && on[j] < at[i] + 1e9) {
            d[kind[i]] = d[kind[i]] sprintf(" %.1f", (on[j] - at[i]) / 1e6); break
          }
      for (k in d) printf "idle_suspend=%d %s play->onset on the sink ms:%s\n", rest, k, d[k]
    }' "$WORK/onsets$rest" "$WORK/plays$rest"
done
