// The dropouts a PipeWire graph saw, per node, from the server's own profiler (what pw-top
// shows in its ERR column; Debian 12's pw-top has no batch mode to read it from).
//   bench_xruns_pw [SECONDS]
// Runs until SECONDS have passed (0 or none: until SIGTERM/SIGINT), then prints one line per
// node the profiler reported, also nodes that went away meanwhile:
//   node ID pid PID cycles N late N driver_xruns N api API latency LATENCY name NAME
// cycles: graph cycles the node took part in; late: those at whose end the node had not
// finished (the graph played on without its data); driver_xruns: xruns the node's driver
// counted while the node was in its graph; pid: the node's application.process.id, else its
// client's (a stream through the pulse server is a client of its own), else the client's
// socket peer (0 when none is known); api: its client.api ("-" for none: a stream on
// PipeWire's own protocol; "pipewire-pulse" for one through the pulse server); latency: its
// node.latency request.
// Prints "ready" once the profiler answers; without a profiler on the server it says so on
// stderr and ends with status 1.
#include <pipewire/extensions/profiler.h>
#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/profiler.h>
#include <spa/pod/parser.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the profiler says a follower's state was when its cycle ended: done.
constexpr int kFinished = 3;

struct Record {
  std::uint32_t id = 0, client = 0;
  std::string pid = "0", api = "-", latency = "-", name = "-";
  std::uint64_t cycles = 0, late = 0;
  std::int64_t driverXrunsFirst = -1, driverXrunsLast = -1;
};

// A node or a client bound for its properties.
struct Bound {
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  std::uint32_t id = 0;
  std::size_t record = 0;  // nodes: their record
  struct Tool* tool = nullptr;
};

struct Tool {
  pw_main_loop* loop = nullptr;
  pw_registry* registry = nullptr;
  spa_hook registryListener{};
  pw_proxy* profiler = nullptr;
  spa_hook profilerListener{};
  spa_hook coreListener{};
  int syncSeq = -1;
  std::vector<Record> records;
  std::map<std::uint32_t, std::unique_ptr<Bound>> nodes;    // the nodes there now
  std::map<std::uint32_t, std::unique_ptr<Bound>> clients;  // the clients there now
  std::map<std::uint32_t, std::string> clientPid;           // by client id, while it is there
};

// A node without a process id of its own takes its client's.
void fillPid(Tool& t, Record& r) {
  if (r.pid != "0" || r.client == 0) return;
  const auto it = t.clientPid.find(r.client);
  if (it != t.clientPid.end()) r.pid = it->second;
}

std::string word(const char* s) {
  std::string w = s && *s ? s : "-";
  for (char& c : w)
    if (c == ' ' || c == '\t' || c == '\n') c = '_';
  return w;
}

void onNodeInfo(void* data, const pw_node_info* info) {
  auto& n = *static_cast<Bound*>(data);
  if (!info->props || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) return;
  Record& r = n.tool->records[n.record];
  const spa_dict* p = info->props;
  if (const char* v = spa_dict_lookup(p, PW_KEY_APP_PROCESS_ID)) r.pid = word(v);
  if (const char* v = spa_dict_lookup(p, PW_KEY_CLIENT_ID)) r.client = std::atoi(v);
  if (const char* v = spa_dict_lookup(p, PW_KEY_CLIENT_API)) r.api = word(v);
  if (const char* v = spa_dict_lookup(p, PW_KEY_NODE_LATENCY)) r.latency = word(v);
  if (const char* v = spa_dict_lookup(p, PW_KEY_NODE_NAME)) r.name = word(v);
  fillPid(*n.tool, r);
}

const pw_node_events kNodeEvents = [] {
  pw_node_events e{};
  e.version = PW_VERSION_NODE_EVENTS;
  e.info = onNodeInfo;
  return e;
}();

void onClientInfo(void* data, const pw_client_info* info) {
  auto& c = *static_cast<Bound*>(data);
  if (!info->props || !(info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS)) return;
  const char* pid = spa_dict_lookup(info->props, PW_KEY_APP_PROCESS_ID);
  if (!pid) pid = spa_dict_lookup(info->props, PW_KEY_SEC_PID);
  if (!pid) return;
  Tool& t = *c.tool;
  t.clientPid[c.id] = word(pid);
  for (auto& [id, n] : t.nodes) fillPid(t, t.records[n->record]);
}

const pw_client_events kClientEvents = [] {
  pw_client_events e{};
  e.version = PW_VERSION_CLIENT_EVENTS;
  e.info = onClientInfo;
  return e;
}();

// One follower or driver block: id and status are what is counted.
bool parseBlock(const spa_pod* pod, std::int32_t& id, std::int32_t& status) {
  const char* name = nullptr;
  std::int64_t prev = 0, signal = 0, awake = 0, finish = 0;
  spa_fraction latency{};
  return spa_pod_parse_struct(pod, SPA_POD_Int(&id), SPA_POD_String(&name), SPA_POD_Long(&prev),
                              SPA_POD_Long(&signal), SPA_POD_Long(&awake), SPA_POD_Long(&finish),
                              SPA_POD_Int(&status), SPA_POD_Fraction(&latency)) >= 0;
}

void onProfile(void* data, const spa_pod* pod) {
  auto& t = *static_cast<Tool*>(data);
  if (!spa_pod_is_struct(pod)) return;
  const void* body = SPA_POD_BODY_CONST(pod);
  const std::uint32_t size = SPA_POD_BODY_SIZE(pod);
  for (auto* o = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, o);
       o = static_cast<const spa_pod*>(spa_pod_next(o))) {
    if (!spa_pod_is_object_type(o, SPA_TYPE_OBJECT_Profiler)) continue;
    std::int32_t xruns = 0;
    const spa_pod_prop* p = nullptr;
    SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(o), p) {
      if (p->key == SPA_PROFILER_info) {
        std::int64_t count = 0;
        float load[3] = {};
        spa_pod_parse_struct(&p->value, SPA_POD_Long(&count), SPA_POD_Float(&load[0]),
                             SPA_POD_Float(&load[1]), SPA_POD_Float(&load[2]), SPA_POD_Int(&xruns));
      } else if (p->key == SPA_PROFILER_followerBlock) {
        std::int32_t id = 0, status = 0;
        if (!parseBlock(&p->value, id, status)) continue;
        const auto it = t.nodes.find(static_cast<std::uint32_t>(id));
        if (it == t.nodes.end()) continue;
        Record& r = t.records[it->second->record];
        ++r.cycles;
        if (status != kFinished) ++r.late;
        if (r.driverXrunsFirst < 0) r.driverXrunsFirst = xruns;
        r.driverXrunsLast = xruns;
      }
    }
  }
}

const pw_profiler_events kProfilerEvents = [] {
  pw_profiler_events e{};
  e.version = PW_VERSION_PROFILER_EVENTS;
  e.profile = onProfile;
  return e;
}();

Bound* bind(Tool& t, std::map<std::uint32_t, std::unique_ptr<Bound>>& into, std::uint32_t id,
            const char* type, std::uint32_t version, const void* events) {
  auto b = std::make_unique<Bound>();
  b->tool = &t;
  b->id = id;
  b->proxy = static_cast<pw_proxy*>(pw_registry_bind(t.registry, id, type, version, 0));
  if (!b->proxy) return nullptr;
  pw_proxy_add_object_listener(b->proxy, &b->listener, events, b.get());
  Bound* raw = b.get();
  into[id] = std::move(b);
  return raw;
}

void unbind(std::map<std::uint32_t, std::unique_ptr<Bound>>& from, std::uint32_t id) {
  const auto it = from.find(id);
  if (it == from.end()) return;
  spa_hook_remove(&it->second->listener);
  pw_proxy_destroy(it->second->proxy);
  from.erase(it);
}

void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
              const spa_dict*) {
  auto& t = *static_cast<Tool*>(data);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    t.records.push_back(Record{});
    t.records.back().id = id;
    Bound* n = bind(t, t.nodes, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &kNodeEvents);
    if (n)
      n->record = t.records.size() - 1;
    else
      t.records.pop_back();
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
    bind(t, t.clients, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, &kClientEvents);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Profiler) == 0 && !t.profiler) {
    t.profiler = static_cast<pw_proxy*>(
        pw_registry_bind(t.registry, id, PW_TYPE_INTERFACE_Profiler, PW_VERSION_PROFILER, 0));
    if (t.profiler)
      pw_proxy_add_object_listener(t.profiler, &t.profilerListener, &kProfilerEvents, &t);
  }
}

void onGlobalRemove(void* data, std::uint32_t id) {
  auto& t = *static_cast<Tool*>(data);
  unbind(t.nodes, id);
  unbind(t.clients, id);
  t.clientPid.erase(id);
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = onGlobal;
  e.global_remove = onGlobalRemove;
  return e;
}();

void onDone(void* data, std::uint32_t id, int seq) {
  auto& t = *static_cast<Tool*>(data);
  if (id != PW_ID_CORE || seq != t.syncSeq) return;
  if (!t.profiler) {
    std::fprintf(stderr, "bench_xruns_pw: the server has no profiler\n");
    pw_main_loop_quit(t.loop);
    return;
  }
  std::printf("ready\n");
  std::fflush(stdout);
}

void onError(void* data, std::uint32_t id, int, int res, const char* message) {
  std::fprintf(stderr, "bench_xruns_pw: error %d on %u: %s\n", res, id, message);
  if (id == PW_ID_CORE) pw_main_loop_quit(static_cast<Tool*>(data)->loop);
}

void onQuit(void* data, int) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); }
void onTimer(void* data, std::uint64_t) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); }

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0;
  pw_init(&argc, &argv);
  Tool t;
  t.loop = pw_main_loop_new(nullptr);
  if (!t.loop) return 1;
  pw_loop* loop = pw_main_loop_get_loop(t.loop);
  pw_loop_add_signal(loop, SIGTERM, onQuit, t.loop);
  pw_loop_add_signal(loop, SIGINT, onQuit, t.loop);
  if (seconds > 0) {
    spa_source* timer = pw_loop_add_timer(loop, onTimer, t.loop);
    timespec span{
        static_cast<time_t>(seconds),
        static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    pw_loop_update_timer(loop, timer, &span, nullptr, false);
  }
  pw_context* context = pw_context_new(loop, nullptr, 0);
  if (!context) return 1;
  // The client's side of the profiler interface (its messages), as pw-top loads it.
  pw_context_load_module(context, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr);
  pw_core* core = pw_context_connect(context, nullptr, 0);
  if (!core) {
    std::fprintf(stderr, "bench_xruns_pw: no PipeWire server\n");
    return 1;
  }
  pw_core_events coreEvents{};
  coreEvents.version = PW_VERSION_CORE_EVENTS;
  coreEvents.done = onDone;
  coreEvents.error = onError;
  pw_core_add_listener(core, &t.coreListener, &coreEvents, &t);
  t.registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(t.registry, &t.registryListener, &kRegistryEvents, &t);
  t.syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
  pw_main_loop_run(t.loop);
  const bool profiled = t.profiler != nullptr;
  for (const Record& r : t.records) {
    if (r.cycles == 0) continue;
    std::printf(
        "node %u pid %s cycles %llu late %llu driver_xruns %lld api %s latency %s name %s\n", r.id,
        r.pid.c_str(), static_cast<unsigned long long>(r.cycles),
        static_cast<unsigned long long>(r.late),
        static_cast<long long>(r.driverXrunsLast - r.driverXrunsFirst), r.api.c_str(),
        r.latency.c_str(), r.name.c_str());
  }
  std::fflush(stdout);
  while (!t.nodes.empty()) unbind(t.nodes, t.nodes.begin()->first);
  while (!t.clients.empty()) unbind(t.clients, t.clients.begin()->first);
  if (t.profiler) pw_proxy_destroy(t.profiler);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(t.registry));
  pw_core_disconnect(core);
  pw_context_destroy(context);
  pw_main_loop_destroy(t.loop);
  return profiled ? 0 : 1;
}
