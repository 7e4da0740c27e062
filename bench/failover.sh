#!/usr/bin/env bash
# A room whose broker has several nodes ("[MQTT] failover="), measured on the real program
# (Release build, vuvedid-headless, SDL dummy audio) against brokers on 127.0.0.1. Not part of
# CI or the test suite. Prints a Markdown section (bench/RESULTS.md has the last one). See
# bench/README.md.
#
#   pair:    two mosquitto brokers, the second bridged to the first ("topic # both 0"); the
#            room's ip/port is the first, failover the second.
#   cluster: a RabbitMQ cluster of three nodes (tests/support/rabbit-cluster.sh, durable queues
#            of type quorum); ip/port node a, failover b and c.
#            In both, KILLS times: the node the room is on is killed (kill -9). From 1 s before
#            the kill a controller on a node that stays up (the third one on the cluster)
#            publishes a command every 100 ms at QoS 1 for PROBE_S seconds. Time back = the
#            kill -> the room's "suback" trace mark on another node (the room has the
#            subscribe acknowledged there). Commands that never ran are counted by when they
#            were published: before the kill, during the move, after the room was back. The
#            killed node is then started again (a RabbitMQ node rejoins in about 10 s; the
#            bridge is waited for) and the next kill takes the node the room is on then.
#   rooms:   ROOMS headless rooms on the cluster, all on node a; node a killed: how many are
#            subscribed on another node within 30 s, and the time for the last.
#
# Environment (defaults): KILLS=20 PROBE_S=6 ROOMS=50 PARTS="pair cluster rooms"
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
KILLS=${KILLS:-20}
PROBE_S=${PROBE_S:-6}
ROOMS=${ROOMS:-50}
PARTS=${PARTS:-"pair cluster rooms"}
CLUSTER=$ROOT/tests/support/rabbit-cluster.sh

log() { echo "[failover $(date +%H:%M:%S)] $*" >&2; }
want() { [[ " $PARTS " == *" $1 "* ]]; }
# kill -9 PID, printing CLOCK_MONOTONIC ns taken just before (the trace's clock).
stamp_kill() {
  python3 -c 'import os, sys, time; t = time.monotonic_ns(); os.kill(int(sys.argv[1]), 9); print(t)' "$1"
}
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)

"$ROOT/scripts/deps.sh" bench >/dev/null
log "building Release in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUVEDID_TESTS=OFF \
  -DVUVEDID_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target vuvedid-headless bench_pub >/dev/null
PUB=$BUILD/bench/bench_pub

WORK=$(mktemp -d /tmp/vuvedid-failover.XXXXXX)
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -f $WORK/cluster/nodes ]] && RMQ_BASE=$WORK/cluster "$CLUSTER" stop >/dev/null 2>&1
  wait 2>/dev/null || true
}
trap cleanup EXIT
log "work folder $WORK"

. "$ROOT/bench/broker.sh"
broker_started() { PIDS+=("$1"); }

# start_room DIR NAME PORT FAILOVER [PASSWORD]: the headless program, unattended, on
# 127.0.0.1:PORT with the further nodes FAILOVER, command topic room/NAME/cmd.
start_room() {
  local dir=$1 name=$2
  mkdir -p "$dir/app"
  chmod 700 "$dir/app"
  cp "$BUILD/vuvedid-headless" "$dir/app/"
  printf '[MQTT]\nip=127.0.0.1\nport=%s\nlogin=%s\npassword=%s\ntopic=room/%s/cmd\nchbx_act=1\nreconnect=1\nfailover=%s\n[protokol]\nlog=1\n' \
    "$3" "$name" "${5:-}" "$name" "$4" >"$dir/app/MQTT.ini"
  (cd "$dir/app" && exec env LANG=C.UTF-8 SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR="$dir/app" \
    SPEECHD_ADDRESS=unix_socket:"$dir/app/no-speech" VUVEDID_TRACE_FILE="$dir/trace.txt" \
    ./vuvedid-headless >"$dir/out.txt" 2>&1) &
  PIDS+=("$!")
}
# suback_after DIR T0 NOT_NODE: ns of the room's first subscribe acknowledgement after T0 on a
# node other than NOT_NODE (-1: any node), or nothing.
suback_after() {
  awk -v t="$2" -v n="$3" '$1 == "suback" && $2 > t && $3 != n { print $2; exit }' "$1/trace.txt" 2>/dev/null
}
# The node of the room's last subscribe acknowledgement.
room_node() { awk '$1 == "suback" { n = $3 } END { print n }' "$1/trace.txt" 2>/dev/null; }
# wait_suback DIR T0 NOT_NODE LIMIT_S: as suback_after, waiting up to LIMIT_S.
wait_suback() {
  local end=$((SECONDS + $4)) t
  while ((SECONDS < end)); do
    t=$(suback_after "$1" "$2" "$3")
    [[ -n $t ]] && { echo "$t"; return; }
    sleep 0.05
  done
}
# probe_lost DIR PROBEFILE PREFIX KILL_NS BACK_NS: "before during after late" counts of the
# probes published then that never ran, and how long after BACK_NS the latest of the "after"
# ones was published (ms).
probe_lost() {
  awk -v p="$3" -v k="$4" -v b="$5" '
    NR == FNR { if ($1 == "cmd" && index($4, p) == 1) ran[substr($4, length(p) + 1)] = 1; next }
    $1 == "pub" && !($3 in ran) {
      if ($2 < k) x++; else if (b == "" || $2 < b) y++; else { z++; late = ($2 - b) / 1e6 } }
    END { printf "%d %d %d %d\n", x, y, z, late }' "$1/trace.txt" "$2"
}
# stats FILE: "p50 max" of the ms in FILE as seconds, or "- -".
stats() {
  sort -n "$1" | awk '{ v[++k] = $1 } END {
    if (!k) { print "- -"; exit }
    med = k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
    printf "%.2f %.2f\n", med / 1000, v[k] / 1000 }'
}

# kills LABEL DIR ROOM: KILLS cycles of the room ROOM (its folder DIR); the caller defines node_port N, node_pid N, restart_node N and
# NODES. Appends one table row to $WORK/rows.md (it runs in this shell: the nodes it starts
# again are this shell's to stop).
kills() {
  local label=$1 dir=$2 name=$3 c cur ctrl t_kill t_back back
  : >"$dir/back.txt"
  : >"$dir/lost.txt"
  local missed=0 before=0 during=0 after=0 worst_during=0 worst_late=0
  for c in $(seq 1 "$KILLS"); do
    cur=$(room_node "$dir")
    ctrl=$(((cur + NODES - 1) % NODES))   # on three nodes the third, on two the other one
    "$PUB" "$(node_port "$ctrl")" "room/$name/cmd" probe $((PROBE_S * 10)) 100 1 "k$c-" \
      >"$dir/probe-$c.txt" 2>/dev/null &
    local probe=$!
    sleep 1
    t_kill=$(stamp_kill "$(node_pid "$cur")")
    t_back=$(wait_suback "$dir" "$t_kill" "$cur" 30)
    if [[ -n $t_back ]]; then
      back=$(((t_back - t_kill) / 1000000))
      echo "$back" >>"$dir/back.txt"
    else
      back=-1 missed=$((missed + 1))
    fi
    wait "$probe" || true
    sleep 0.5
    read -r x y z late < <(probe_lost "$dir" "$dir/probe-$c.txt" "k$c-" "$t_kill" "$t_back")
    echo "$x $y $z $late" >>"$dir/lost.txt"
    ((late > worst_late)) && worst_late=$late
    before=$((before + x)) during=$((during + y)) after=$((after + z))
    ((y > worst_during)) && worst_during=$y
    log "$label: kill $c of node $cur, back $back ms on node $(room_node "$dir"), lost $x/$y/$z"
    restart_node "$cur"
  done
  read -r p50 max < <(stats "$dir/back.txt")
  echo "| $label | $KILLS | $p50 | $max | $missed | $before | $during (max $worst_during per kill) | $after$( ((after)) && echo " (the latest sent $worst_late ms after the room's subscribe was acknowledged)") | $(grep -c 'Failover:' "$dir/out.txt" || true) |" >>"$WORK/rows.md"
}

header() {
  echo "| setup | kills | back p50 s | back max s | not back in 30 s | commands lost, sent before the kill | lost, sent during the move | lost, sent after the room was back | journal lines \"Failover:\" |"
  echo "|---|---|---|---|---|---|---|---|---|"
}

echo "## Broker failover: a room on a bridged pair and on a RabbitMQ cluster ($(date -u '+%Y-%m-%d %H:%M') UTC)"
echo
echo "\`bench/failover.sh\` with KILLS=$KILLS PROBE_S=$PROBE_S ROOMS=$ROOMS PARTS=\"$PARTS\"; Release build of"
echo "\`vuvedid-headless\`, started unattended with \`reconnect=1\` and the designed session options (kept"
echo "session, subscribed at QoS 0). Machine: $(nproc) cores, load average at the start $(cut -d' ' -f1-3 /proc/loadavg)."
echo "mosquitto $(dpkg-query -W -f='${Version}' mosquitto), rabbitmq-server $(dpkg-query -W -f='${Version}' rabbitmq-server)."
echo

if want pair; then
  D=$WORK/pair
  mkdir -p "$D/b1" "$D/b2" "$D/room"
  P1=$(free_port) P2=$(free_port)
  start_broker "$D/b1" "$P1"
  B1=$BROKER_PID
  BRIDGE=("connection to1" "address 127.0.0.1:$P1" "bridge_protocol_version mqttv311"
    "topic # both 0" "cleansession true" "restart_timeout 1" "try_private true"
    "notifications true" "notification_topic bridge/to1/state" "remote_clientid bridge-to1"
    "keepalive_interval 5")
  start_broker "$D/b2" "$P2" "${BRIDGE[@]}"
  B2=$BROKER_PID
  wait_bridge() {
    local end=$((SECONDS + 30))
    while ((SECONDS < end)); do
      [[ $(timeout 2 mosquitto_sub -p "$P2" -t bridge/to1/state -C 1 -W 1 2>/dev/null) == 1 ]] && return 0
      sleep 0.1
    done
    log "pair: the bridge did not come up"
  }
  wait_bridge
  NODES=2
  node_port() { (($1 == 0)) && echo "$P1" || echo "$P2"; }
  node_pid() { (($1 == 0)) && echo "$B1" || echo "$B2"; }
  restart_node() {
    if (($1 == 0)); then
      start_broker "$D/b1" "$P1"
      B1=$BROKER_PID
    else
      start_broker "$D/b2" "$P2" "${BRIDGE[@]}"
      B2=$BROKER_PID
    fi
    wait_bridge
  }
  start_room "$D/room" froom "$P1" "127.0.0.1:$P2"
  [[ -n $(wait_suback "$D/room" 0 -1 20) ]] || log "pair: the room did not subscribe"
  kills "mosquitto pair, bridged" "$D/room" froom
  kill "${PIDS[-1]}" "$B1" "$B2" 2>/dev/null || true
fi

if want cluster || want rooms; then
  D=$WORK
  users="froom"
  for i in $(seq -w 1 "$ROOMS"); do users+=" room$i"; done
  mapfile -t PORTS < <(for _ in $(seq 10); do free_port; done)
  export RMQ_BASE=$WORK/cluster RMQ_MQTT_PORTS="${PORTS[*]:0:3}" RMQ_AMQP_PORTS="${PORTS[*]:3:3}"
  export RMQ_DIST_PORTS="${PORTS[*]:6:3}" RMQ_EPMD_PORT=${PORTS[9]} RMQ_USERS="$users"
  export RMQ_EXTRA_CONF='mqtt.durable_queue_type = quorum'
  # rabbitmqctl's own distribution ports: ten in a row, below the ephemeral range.
  ctl=$(python3 -c 'import socket, random
while True:
    b = random.randint(20000, 31990); ok = True
    for p in range(b, b + 10):
        s = socket.socket()
        try: s.bind(("127.0.0.1", p))
        except OSError: ok = False
        s.close()
    if ok: print(b); break')
  export RMQ_CTL_DIST_MIN=$ctl
  log "starting the RabbitMQ cluster"
  "$CLUSTER" start 3 >"$WORK/cluster-start.txt" 2>&1 || { log "cluster did not start"; cat "$WORK/cluster-start.txt" >&2; exit 1; }
  CLUSTER_START=$(grep -o 'total [0-9.]*s' "$WORK/cluster-start.txt" || true)
  log "cluster up: $CLUSTER_START"
  NODES=3
  node_port() { echo "${PORTS[$1]}"; }
  node_pid() { "$CLUSTER" pids | awk -v n="$(echo abc | cut -c$(($1 + 1)))" '$1 == n { print $3 }'; }
  restart_node() { "$CLUSTER" startnode "$(echo abc | cut -c$(($1 + 1)))" >/dev/null 2>&1 || log "node $1 did not start again"; }
  FAILOVER="127.0.0.1:${PORTS[1]};127.0.0.1:${PORTS[2]}"
fi

if want cluster; then
  mkdir -p "$WORK/croom"
  start_room "$WORK/croom" froom "${PORTS[0]}" "$FAILOVER" secret
  [[ -n $(wait_suback "$WORK/croom" 0 -1 30) ]] || log "cluster: the room did not subscribe"
  kills "RabbitMQ, 3 nodes" "$WORK/croom" froom
  kill "${PIDS[-1]}" 2>/dev/null || true
fi

if [[ -s $WORK/rows.md ]]; then
  echo "### The node a room is on, killed $KILLS times"
  echo
  header
  cat "$WORK/rows.md"
  echo
  echo "Targets: back on another node p50 <= 2 s, max <= 5 s; every command published once the"
  echo "room is back runs (the column \"after\" is 0). A command sent while the room is between"
  echo "nodes has no subscription to go to with the designed QoS 0 subscription, and is lost."
  [[ -n ${CLUSTER_START:-} ]] && echo "The cluster's cold start: $CLUSTER_START."
  echo
fi

if want rooms; then
  R=$WORK/rooms
  mkdir -p "$R"
  log "rooms: starting $ROOMS rooms on node a"
  for i in $(seq -w 1 "$ROOMS"); do
    start_room "$R/room$i" "room$i" "${PORTS[0]}" "$FAILOVER" secret
    sleep 0.05
  done
  up=0
  for _ in $(seq 600); do
    up=0
    for i in $(seq -w 1 "$ROOMS"); do [[ -n $(suback_after "$R/room$i" 0 -1) ]] && up=$((up + 1)); done
    ((up == ROOMS)) && break
    sleep 0.1
  done
  log "rooms: $up of $ROOMS subscribed; killing node a"
  rss=$(for p in $(pgrep -f 'vuvedid-headless$' || true); do awk '/VmRSS/ { print $2 }' /proc/"$p"/status; done |
    sort -n | awk '{ v[++k] = $1 } END { if (k) printf "%.0f", v[int((k + 1) / 2)] / 1024; else print "-" }')
  t_kill=$(stamp_kill "$(node_pid 0)")
  sleep 30
  : >"$R/back.txt"
  back=0
  for i in $(seq -w 1 "$ROOMS"); do
    t=$(suback_after "$R/room$i" "$t_kill" 0)
    [[ -n $t ]] && { back=$((back + 1)); echo $(((t - t_kill) / 1000000)) >>"$R/back.txt"; }
  done
  read -r p50 max < <(stats "$R/back.txt")
  echo "### $ROOMS headless rooms on the cluster, node a killed"
  echo
  echo "| rooms subscribed before | back on another node within 30 s | back p50 s | the last back after s | RSS MB per room, median |"
  echo "|---|---|---|---|---|"
  echo "| $up | $back | $p50 | $max | $rss |"
  echo
  echo "Target: $ROOMS of $ROOMS back within 10 s."
  echo
fi
