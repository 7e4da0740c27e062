#!/bin/bash
# rabbit-cluster.sh - an N-node RabbitMQ cluster (Debian's rabbitmq-server, MQTT plugin) on
# 127.0.0.1 without systemd, for the failover tests and benchmark. Runs as root or any user.
#
# Usage:
#   rabbit-cluster.sh start [N]      wipe RMQ_BASE, start N (1..3, default 3) nodes, cluster them
#   rabbit-cluster.sh stop           stop every node and the epmd this script started
#   rabbit-cluster.sh kill NODE      kill -9 the node's beam.smp (NODE = a|b|c)
#   rabbit-cluster.sh startnode NODE start one node again with its data (it rejoins), wait for it
#   rabbit-cluster.sh ctl NODE ARGS  rabbitmqctl against NODE (e.g. ctl a list_queues)
#   rabbit-cluster.sh pids           "node wrapper_pid beam_pid" lines
#
# Everything is in RMQ_BASE (default ${TMPDIR:-/tmp}/rmq-cluster). Ports, from the
# environment (the tests pass free ones found at run time; the defaults are fixed):
#   RMQ_MQTT_PORTS="18831 18832 18833"  MQTT of node a, b, c
#   RMQ_AMQP_PORTS="5681 5682 5683"     AMQP
#   RMQ_DIST_PORTS="25681 25682 25683"  Erlang distribution
#   RMQ_CTL_DIST_MIN=25690              rabbitmqctl's own distribution ports, this and the 9 above
#   RMQ_EPMD_PORT=14369                 the epmd this script starts
# RMQ_EXTRA_CONF: rabbitmq.conf lines added for every node at "start"
# (e.g. 'mqtt.durable_queue_type = quorum'). MQTT login: anonymous, or guest/guest.
# RMQ_USERS="room1 room2": MQTT logins the cluster knows, all with password RMQ_PASSWORD
# (default secret) and every right on vhost "/" (a client that sends a user name must be a
# user of the broker; one that sends none is guest).
# RMQ_OWNER_PID: "start" leaves a watcher that stops the cluster once that process is gone
# (a test binary that crashed or was killed leaves no nodes behind).
set -u
BASE=${RMQ_BASE:-${TMPDIR:-/tmp}/rmq-cluster}
read -r -a MQTT_PORTS <<<"${RMQ_MQTT_PORTS:-18831 18832 18833}"
read -r -a AMQP_PORTS <<<"${RMQ_AMQP_PORTS:-5681 5682 5683}"
read -r -a DIST_PORTS <<<"${RMQ_DIST_PORTS:-25681 25682 25683}"
CTL_DIST_MIN=${RMQ_CTL_DIST_MIN:-25690}
EPMD_PORT=${RMQ_EPMD_PORT:-14369}
RBIN=/usr/lib/rabbitmq/bin   # the real scripts: the /usr/sbin wrappers switch to user rabbitmq
LETTERS=(a b c)

# Shared by the servers and the command-line tool.
export HOME=$BASE/home                                   # one ~/.erlang.cookie for all
export ERL_EPMD_PORT=$EPMD_PORT
export ERL_EPMD_ADDRESS=127.0.0.1
export RABBITMQ_CONF_ENV_FILE=$BASE/no-such-env.conf     # not /etc/rabbitmq/rabbitmq-env.conf
export RABBITMQ_CTL_DIST_PORT_MIN=$CTL_DIST_MIN
export RABBITMQ_CTL_DIST_PORT_MAX=$((CTL_DIST_MIN + 9))
export RABBITMQ_CTL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"

idx() {
  local i
  for i in "${!LETTERS[@]}"; do [ "${LETTERS[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo "bad node $1" >&2
  exit 2
}

node_env() {   # the per-node variables of node $1
  local n=$1 i d=$BASE/$1
  i=$(idx "$n")
  export RABBITMQ_NODENAME=$n@localhost
  export RABBITMQ_NODE_IP_ADDRESS=127.0.0.1
  export RABBITMQ_NODE_PORT=${AMQP_PORTS[$i]}
  export RABBITMQ_DIST_PORT=${DIST_PORTS[$i]}
  export RABBITMQ_MNESIA_BASE=$d/mnesia
  export RABBITMQ_LOG_BASE=$d/log
  export RABBITMQ_CONFIG_FILE=$d/rabbitmq.conf
  export RABBITMQ_ADVANCED_CONFIG_FILE=$d/advanced.config
  export RABBITMQ_ENABLED_PLUGINS_FILE=$d/enabled_plugins
  export RABBITMQ_PID_FILE=$d/beam.pid
}

ctl() { local n=$1; shift; (node_env "$n"; "$RBIN/rabbitmqctl" -q -n "$n@localhost" "$@"); }

write_node_files() {
  local n=$1 i d=$BASE/$1
  i=$(idx "$n")
  mkdir -p "$d/mnesia" "$d/log"
  cat >"$d/rabbitmq.conf" <<EOF
listeners.tcp.default = 127.0.0.1:${AMQP_PORTS[$i]}
mqtt.listeners.tcp.default = 127.0.0.1:${MQTT_PORTS[$i]}
distribution.listener.interface = 127.0.0.1
distribution.listener.port_range.min = ${DIST_PORTS[$i]}
distribution.listener.port_range.max = ${DIST_PORTS[$i]}
cluster_partition_handling = ignore
mqtt.allow_anonymous = true
mqtt.default_user = guest
mqtt.default_pass = guest
log.file.level = info
log.console = false
EOF
  echo "load_definitions = $BASE/definitions.json" >>"$d/rabbitmq.conf"
  [ -n "${RMQ_EXTRA_CONF:-}" ] && printf '%s\n' "$RMQ_EXTRA_CONF" >>"$d/rabbitmq.conf"
  echo '[].' >"$d/advanced.config"
  echo '[rabbitmq_mqtt].' >"$d/enabled_plugins"   # = rabbitmq-plugins enable --offline rabbitmq_mqtt
}

write_definitions() {   # the users, loaded by every node at its boot
  local u users='{"name":"guest","password":"guest","tags":"administrator"}'
  local perms='{"user":"guest","vhost":"/","configure":".*","write":".*","read":".*"}'
  for u in ${RMQ_USERS:-}; do
    users+=",{\"name\":\"$u\",\"password\":\"${RMQ_PASSWORD:-secret}\",\"tags\":\"\"}"
    perms+=",{\"user\":\"$u\",\"vhost\":\"/\",\"configure\":\".*\",\"write\":\".*\",\"read\":\".*\"}"
  done
  printf '{"users":[%s],"vhosts":[{"name":"/"}],"permissions":[%s]}\n' "$users" "$perms" \
    >"$BASE/definitions.json"
}

start_epmd() {
  if [ -f "$BASE/epmd.pid" ] && kill -0 "$(cat "$BASE/epmd.pid")" 2>/dev/null; then return 0; fi
  epmd -address 127.0.0.1 -port "$EPMD_PORT" >"$BASE/epmd.log" 2>&1 </dev/null &
  echo $! >"$BASE/epmd.pid"
  local t
  for t in $(seq 50); do epmd -port "$EPMD_PORT" -names >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "epmd did not come up on port $EPMD_PORT" >&2
  return 1
}

log_file() { echo "$BASE/$1/log/$1@localhost.log"; }
log_lines() { local f; f=$(log_file "$1"); [ -f "$f" ] && wc -l <"$f" || echo 0; }

start_node() {   # starts node $1 in the background with its data
  local n=$1 d=$BASE/$1
  log_lines "$n" >"$d/log.mark"   # the boot is judged by the lines written after this
  (node_env "$n"; cd "$d" && exec setsid "$RBIN/rabbitmq-server" >>"$d/log/stdout.log" 2>&1 </dev/null) &
  echo $! >"$d/wrapper.pid"
}

# Waits until node $1 has booted: its log says so (cheaper than polling with rabbitmqctl,
# each call of which starts an Erlang VM beside the booting nodes).
wait_node() {
  local n=$1 d=$BASE/$1 mark t f
  mark=$(cat "$d/log.mark" 2>/dev/null || echo 0)
  f=$(log_file "$n")
  for t in $(seq 1200); do
    if [ -f "$f" ] && tail -n +"$((mark + 1))" "$f" | grep -q 'Server startup complete'; then
      cp "$d/beam.pid" "$d/node.pid"   # the node deletes its own beam.pid early in a shutdown
      return 0
    fi
    kill -0 "$(cat "$d/wrapper.pid")" 2>/dev/null || { echo "node $n ended, see $d/log" >&2; return 1; }
    sleep 0.1
  done
  echo "node $n did not start" >&2
  return 1
}

beam_pid() { local f=$BASE/$1/node.pid; [ -s "$f" ] && cat "$f"; }
alive() { local p; p=$(beam_pid "$1") && [ -n "$p" ] && kill -0 "$p" 2>/dev/null; }

kill_node() {
  local p
  p=$(beam_pid "$1") || { echo "node $1 is not running" >&2; return 1; }
  kill -9 "$p" 2>/dev/null
  rm -f "$BASE/$1/node.pid"
  # The wrapper script ends with its node.
  p=$(cat "$BASE/$1/wrapper.pid" 2>/dev/null) && wait_gone "$p" 50
  return 0
}

wait_gone() { local t; for t in $(seq "$2"); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done; return 1; }

stop_node() {   # kill -9 the beam and its wrapper: nothing of a test cluster is worth keeping
  local n=$1 p
  p=$(beam_pid "$n") && kill -9 "$p" 2>/dev/null
  p=$(cat "$BASE/$n/wrapper.pid" 2>/dev/null) && kill -9 "$p" 2>/dev/null
  rm -f "$BASE/$n/node.pid"
  return 0
}

join() {   # node $1 joins node a's cluster
  ctl "$1" stop_app && ctl "$1" join_cluster a@localhost && ctl "$1" start_app
}

cmd=${1:-}
shift || true
case "$cmd" in
  start)
    N=${1:-3}
    if [ -d "$BASE" ]; then   # only ever wipe a folder this script made
      [ -f "$BASE/nodes" ] || [ -z "$(ls -A "$BASE")" ] || { echo "refusing to wipe $BASE" >&2; exit 1; }
      "$0" stop >/dev/null 2>&1
      rm -rf "$BASE"
    fi
    mkdir -p "$BASE/home"
    chmod 755 "$BASE"
    head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$BASE/home/.erlang.cookie"
    chmod 400 "$BASE/home/.erlang.cookie"
    echo "$N" >"$BASE/nodes"
    if [ -n "${RMQ_OWNER_PID:-}" ]; then
      setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; exec "$2" stop' \
        watcher "$RMQ_OWNER_PID" "$(readlink -f "$0")" >/dev/null 2>&1 </dev/null &
      echo $! >"$BASE/watcher.pid"
    fi
    T0=$(date +%s.%N)
    start_epmd || exit 1
    nodes=("${LETTERS[@]:0:$N}")
    write_definitions
    for n in "${nodes[@]}"; do write_node_files "$n"; done
    for n in "${nodes[@]}"; do start_node "$n"; done   # they boot side by side
    for n in "${nodes[@]}"; do wait_node "$n" || exit 1; done
    T1=$(date +%s.%N)
    # The others join a side by side: each join restarts that node's application.
    pids=()
    for n in "${nodes[@]:1}"; do join "$n" & pids+=($!); done
    for p in "${pids[@]}"; do wait "$p" || { echo "a node did not join" >&2; exit 1; }; done
    T2=$(date +%s.%N)
    awk -v a="$T0" -v b="$T1" -v c="$T2" 'BEGIN{printf "boot %.1fs, join %.1fs, total %.1fs\n", b-a, c-b, c-a}'
    ;;
  stop)
    [ -f "$BASE/nodes" ] || exit 0
    for n in "${LETTERS[@]:0:$(cat "$BASE/nodes")}"; do stop_node "$n"; done
    if [ -f "$BASE/epmd.pid" ]; then kill "$(cat "$BASE/epmd.pid")" 2>/dev/null; rm -f "$BASE/epmd.pid"; fi
    # The watcher, unless this is the watcher itself stopping the cluster.
    w=$(cat "$BASE/watcher.pid" 2>/dev/null) && [ "$w" != $$ ] && kill "$w" 2>/dev/null
    rm -f "$BASE/watcher.pid"
    exit 0
    ;;
  kill) kill_node "$1" ;;
  startnode) start_node "$1"; wait_node "$1" ;;
  ctl) n=$1; shift; ctl "$n" "$@" ;;
  pids)
    for n in "${LETTERS[@]:0:$(cat "$BASE/nodes")}"; do
      echo "$n $(cat "$BASE/$n/wrapper.pid" 2>/dev/null) $(beam_pid "$n")"
    done
    ;;
  *) sed -n '2,22p' "$0"; exit 2 ;;
esac
