# Sourced by the benchmarks: start_private_pipewire DIR starts a private PipeWire (its own
# session bus, wireplumber and pipewire-pulse) under DIR with the null sink "nullout" as the
# default; clients reach it through both its native socket and its pulse one. Its processes
# share one process group, whose leader's pid it leaves in PW_PID (kill -- -"$PW_PID").
start_private_pipewire() {
  export XDG_RUNTIME_DIR=$1
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  setsid bash -c 'dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" &
    pipewire & for _ in $(seq 1 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
    wireplumber & pipewire-pulse & wait' >"$XDG_RUNTIME_DIR/../pipewire.log" 2>&1 &
  PW_PID=$!
  for _ in $(seq 1 100); do
    [[ -S $XDG_RUNTIME_DIR/pulse/native ]] && pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl load-module module-null-sink sink_name=nullout rate=44100 channels=2 >/dev/null
  sleep 1
  pactl set-default-sink nullout >/dev/null 2>&1 || true
}
