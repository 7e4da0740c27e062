#include "audio/PipeWireOutput.h"

#include <pipewire/pipewire.h>
#include <pthread.h>
#include <sched.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/CycleAdapter.h"

namespace vuvedid {
namespace {

constexpr std::uint32_t kStride = 2 * sizeof(float);  // interleaved stereo F32
// A stream that says it streams but whose process callback has not run for this long is
// taken as lost: after a restart of the daemon a stream can sit like that for ever.
constexpr std::int64_t kSilentNs = 3'000'000'000;
// The server is asked for a round trip every kPingNs while we are connected; one that has
// not answered for kNoAnswerNs is taken as lost too (a daemon that hangs or is stopped,
// whatever state the stream was left in).
constexpr std::int64_t kPingNs = 1'000'000'000;
constexpr std::int64_t kNoAnswerNs = 4'000'000'000;
constexpr int kWatchMs = 250;
// Connecting again after a loss or a refused connection: the first try soon (a restarted
// daemon is usually back within a second), then less and less often.
constexpr int kFirstRetryMs = 100;
constexpr int kMaxRetryMs = 2000;
// idleSuspend: a stream the graph runs costs the daemon and us a wake-up every cycle even
// while nothing plays; after this long of nothing it rests until a sound starts.
constexpr std::int64_t kRestAfterNs = 2'000'000'000;
constexpr int kMinLatencyFrames = 16;
constexpr int kMaxLatencyFrames = 8192;

std::int64_t monoNs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void initLibrary() noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
  } catch (...) {
  }
}

timespec toTimespec(std::int64_t ns) noexcept {
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// A short-lived connection on the calling thread: one round trip to the daemon, and the
// sinks its registry announced before the answer, all within a time limit.
class Probe {
 public:
  ~Probe() {
    if (registry_) {
      spa_hook_remove(&registryHook_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_) {
      spa_hook_remove(&coreHook_);
      pw_core_disconnect(core_);
    }
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_main_loop_destroy(loop_);
  }

  // True when the daemon answered within limit.
  bool run(std::chrono::milliseconds limit, bool listSinks) noexcept {
    initLibrary();
    loop_ = pw_main_loop_new(nullptr);
    if (!loop_) return false;
    context_ = pw_context_new(pw_main_loop_get_loop(loop_), nullptr, 0);
    if (!context_) return false;
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) return false;  // no daemon listening
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = [](void* data, std::uint32_t id, int seq) {
        auto& p = *static_cast<Probe*>(data);
        if (id == PW_ID_CORE && seq == p.seq_) {
          p.answered_ = true;
          pw_main_loop_quit(p.loop_);
        }
      };
      e.error = [](void* data, std::uint32_t id, int, int, const char*) {
        auto& p = *static_cast<Probe*>(data);
        if (id == PW_ID_CORE) pw_main_loop_quit(p.loop_);
      };
      return e;
    }();
    pw_core_add_listener(core_, &coreHook_, &coreEvents, this);
    if (listSinks) {
      static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
                      const spa_dict* props) {
          if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
          const char* cls = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
          const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
          if (cls && name && std::strcmp(cls, "Audio/Sink") == 0) {
            try {
              static_cast<Probe*>(data)->sinks.append(QString::fromUtf8(name));
            } catch (...) {
            }
          }
        };
        return e;
      }();
      registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
      if (!registry_) return false;
      pw_registry_add_listener(registry_, &registryHook_, &registryEvents, this);
    }
    seq_ = pw_core_sync(core_, PW_ID_CORE, 0);
    spa_source* timer = pw_loop_add_timer(
        pw_main_loop_get_loop(loop_),
        [](void* data, std::uint64_t) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); },
        loop_);
    if (!timer) return false;
    timespec value = toTimespec(std::max<std::int64_t>(1, limit.count()) * 1'000'000);
    pw_loop_update_timer(pw_main_loop_get_loop(loop_), timer, &value, nullptr, false);
    pw_main_loop_run(loop_);
    return answered_;
  }

  QStringList sinks;

 private:
  pw_main_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook coreHook_{};
  spa_hook registryHook_{};
  int seq_ = -1;
  bool answered_ = false;
};

}  // namespace

struct PipeWireOutput::Impl {
  // ---- Set by open() before the loop thread starts, read-only until close() ------------
  RenderSource* source = nullptr;
  int rate = 44100;
  std::string device;   // a sink's node.name; empty: the default sink
  bool follow = false;  // back to the named sink once it is there again (followDevice)
  bool idleSuspend = false;

  // ---- PipeWire objects and the loop thread's state: the loop thread, or any thread
  // holding the loop's lock. The data thread never takes that lock.
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreHook{};
  pw_registry* registry = nullptr;
  spa_hook registryHook{};
  pw_stream* stream = nullptr;
  spa_hook streamHook{};
  spa_source* retryTimer = nullptr;
  spa_source* watchTimer = nullptr;
  enum class Phase {
    Waiting,    // no connection; a retry is armed
    Checking,   // connected, looking for the named sink in the registry
    Linking,    // the stream is connected, waiting for the session manager to link it
    Streaming,  // the graph runs the stream (or we paused it)
  } phase = Phase::Waiting;
  int syncSeq = -1;  // the device check's round trip
  int pingSeq = -1;  // the liveness round trip outstanding, or -1
  std::int64_t pingSentNs = 0;
  bool deviceFound = false;
  bool deviceNoticeGiven = false;
  std::uint32_t deviceId = SPA_ID_INVALID;  // the named sink's global while it is there
  int retryMs = kFirstRetryMs;
  bool lost = false;  // lost after it played: the next stream that plays is a reopen
  bool closing = false;
  std::uint64_t seenCycles = 0;
  std::int64_t lastProgressNs = 0;
  std::string latency;  // node.latency asked for, "frames/rate"
  // The cycle follows the machine when the settings name none (CycleAdapter); what the data
  // thread had counted at the adapter's last look.
  std::optional<CycleAdapter> adapter;
  std::uint64_t adapterCycles = 0;
  std::uint64_t adapterHeard = 0;
  std::uint64_t adapterTight = 0;

  // ---- Shared with the data thread: atomics only ----------------------------------------
  std::atomic<pw_stream*> rtStream{nullptr};  // the stream process may touch, or null
  std::atomic<spa_io_position*> position{nullptr};
  std::atomic<bool> paused{false};
  std::atomic<bool> inRender{false};
  std::atomic<bool> begun{false};               // begin() was called for the current stream
  std::atomic<std::uint64_t> checkedThread{0};  // the thread whose policy rt holds
  std::atomic<bool> rt{false};
  std::atomic<bool> lastLate{false};
  std::atomic<std::uint64_t> nextPosition{0};  // graph position the next cycle should start at
  std::atomic<std::uint32_t> clockId{SPA_ID_INVALID};
  std::atomic<std::uint64_t> renders{0};
  std::atomic<std::uint64_t> cycles{0};
  std::atomic<std::uint64_t> late{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> noBuffer{0};
  std::atomic<int> frames{0};
  // For the adapter: misses next to a render that sounded (a gap in silence is not heard),
  // and renders that ended later than a cycle of tightNs would have allowed (0: not counted).
  std::atomic<bool> lastAudible{false};
  std::atomic<std::uint64_t> heardMisses{0};
  std::atomic<std::int64_t> tightNs{0};
  std::atomic<std::uint64_t> tight{0};
  std::atomic<std::uint64_t> switches{0};
  std::atomic<int> askedFrames{0};
  // Resting (idleSuspend). The data thread counts the frames of quiet renders in a row and
  // notes which wake it had seen before the last of them; a wake (changed()) since then means
  // a sound may have started that the render did not see yet, and the stream stays awake.
  std::atomic<std::uint64_t> quietFrames{0};
  std::atomic<std::uint64_t> wakes{0};
  std::atomic<std::uint64_t> quietSince{0};  // the wake count the last quiet render saw
  std::atomic<bool> resting{false};          // written under the loop's lock
  std::atomic<std::uint64_t> rests{0};

  // ---- What the GUI thread reads --------------------------------------------------------
  std::atomic<bool> linked{false};
  std::atomic<int> reopens{0};
  std::atomic<bool> usedDefault{false};

  // ---- open()'s wait and the notices: loop thread and GUI thread, never the data thread --
  std::mutex m;
  std::condition_variable cv;
  bool hadOutput = false;  // a stream played since open
  bool openGaveUp = false;
  std::vector<QString> notices;
  Notice notice;  // GUI thread only

  // ---- The data thread ------------------------------------------------------------------

  static void onProcess(void* data) noexcept {
    auto& im = *static_cast<Impl*>(data);
    pw_stream* s = im.rtStream.load(std::memory_order_acquire);
    if (!s) return;
    im.cycles.fetch_add(1, std::memory_order_relaxed);
    // Once per thread: the stream's first cycle can run on the loop thread (when the graph
    // starts it, outside any cycle), the rest on the data thread. Only calls that follow one
    // on the same thread are measured against the graph's clock.
    const auto self = static_cast<std::uint64_t>(pthread_self());
    const bool newThread = im.checkedThread.exchange(self, std::memory_order_relaxed) != self;
    if (newThread) {
      // PipeWire's real-time module adds SCHED_RESET_ON_FORK to the policy.
      const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
      im.rt.store(policy == SCHED_FIFO || policy == SCHED_RR, std::memory_order_relaxed);
    }
    // The cycle's place on the graph's clock: a gap since our last cycle means the graph
    // ran without us (we were still busy, or not woken); the cycle's end is our deadline.
    std::int64_t deadlineNs = 0;
    std::int64_t startNs = 0;
    bool skippedBefore = false;
    if (const spa_io_position* pos = im.position.load(std::memory_order_acquire)) {
      const spa_io_clock& c = pos->clock;
      const std::uint64_t expected = im.nextPosition.load(std::memory_order_relaxed);
      const bool sameClock = im.clockId.exchange(c.id, std::memory_order_relaxed) == c.id;
      if (!newThread && sameClock && expected != 0 && c.position > expected &&
          !im.lastLate.load(std::memory_order_relaxed)) {
        im.skipped.fetch_add(1, std::memory_order_relaxed);
        skippedBefore = true;
      }
      im.nextPosition.store(c.position + c.duration, std::memory_order_relaxed);
      startNs = static_cast<std::int64_t>(c.nsec);
      if (c.rate.denom != 0)
        deadlineNs =
            static_cast<std::int64_t>(c.nsec) +
            static_cast<std::int64_t>(c.duration * 1'000'000'000ULL * c.rate.num / c.rate.denom);
    }
    const std::uint64_t wakesSeen = im.wakes.load(std::memory_order_seq_cst);
    pw_buffer* b = pw_stream_dequeue_buffer(s);
    if (!b) {
      im.noBuffer.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    spa_data& d = b->buffer->datas[0];
    auto* out = static_cast<float*>(d.data);
    std::uint32_t n = 0;
    bool audible = false;
    if (out && d.chunk) {
      n = d.maxsize / kStride;
      if (b->requested != 0)
        n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(b->requested));
      im.inRender.store(true, std::memory_order_seq_cst);
      if (im.paused.load(std::memory_order_seq_cst)) {
        std::memset(out, 0, static_cast<std::size_t>(n) * kStride);
      } else {
        if (!im.begun.load(std::memory_order_relaxed)) {
          im.source->begin(false);
          im.begun.store(true, std::memory_order_relaxed);
        }
        im.source->render(out, n, im.heardNs(s));
        im.renders.fetch_add(1, std::memory_order_release);
        if (im.source->quiet()) {
          im.quietSince.store(wakesSeen, std::memory_order_relaxed);
          im.quietFrames.fetch_add(n, std::memory_order_release);
        } else {
          im.quietFrames.store(0, std::memory_order_relaxed);
          audible = true;
        }
      }
      im.inRender.store(false, std::memory_order_release);
      d.chunk->offset = 0;
      d.chunk->stride = kStride;
      d.chunk->size = n * kStride;
      im.frames.store(static_cast<int>(n), std::memory_order_relaxed);
    }
    b->size = n;  // the stream's queued count is then in frames
    pw_stream_queue_buffer(s, b);
    const std::int64_t endNs = monoNs();
    const bool isLate = !newThread && deadlineNs != 0 && endNs > deadlineNs;
    im.lastLate.store(isLate, std::memory_order_relaxed);
    if (isLate) im.late.fetch_add(1, std::memory_order_relaxed);
    const bool wasAudible = im.lastAudible.exchange(audible, std::memory_order_relaxed);
    if ((isLate || skippedBefore) && (audible || wasAudible))
      im.heardMisses.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t tightNs = im.tightNs.load(std::memory_order_relaxed);
    if (!newThread && tightNs > 0 && startNs > 0 && endNs - startNs > tightNs)
      im.tight.fetch_add(1, std::memory_order_relaxed);
  }

  // When the first frame of the buffer being filled will be heard: the cycle's start plus
  // the delay to the device, plus what waits in the stream's queue and resampler before it.
  std::int64_t heardNs(pw_stream* s) const noexcept {
    pw_time t{};
    if (pw_stream_get_time_n(s, &t, sizeof t) != 0 || t.rate.denom == 0 || t.now <= 0) return 0;
    const std::int64_t delayNs = t.delay > 0 ? t.delay * 1'000'000'000LL *
                                                   static_cast<std::int64_t>(t.rate.num) /
                                                   static_cast<std::int64_t>(t.rate.denom)
                                             : 0;
    const std::int64_t aheadNs =
        static_cast<std::int64_t>(t.queued + t.buffered) * 1'000'000'000LL / rate;
    // Never in the past: the stream's first cycle can run with the time of an earlier one.
    return std::max(t.now + delayNs + aheadNs, monoNs());
  }

  // ---- The loop thread (or a thread holding the loop's lock) ---------------------------

  void queueNotice(const QString& line) {
    std::lock_guard<std::mutex> lk(m);
    notices.push_back(line);
  }

  void arm(spa_source* timer, std::int64_t ns, std::int64_t intervalNs = 0) noexcept {
    timespec value = toTimespec(std::max<std::int64_t>(ns, 1));
    timespec interval = toTimespec(intervalNs);
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &value,
                         intervalNs ? &interval : nullptr, false);
  }

  void scheduleRetry() noexcept {
    phase = Phase::Waiting;
    arm(retryTimer, static_cast<std::int64_t>(retryMs) * 1'000'000);
    retryMs = std::min(retryMs * 2, kMaxRetryMs);
  }

  // The server went away or the stream broke: whatever is left goes at the next retry
  // (never inside the callback of the object that told us).
  void lose() noexcept {
    if (phase == Phase::Waiting || closing) return;
    linked.store(false, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lk(m);
      if (hadOutput) lost = true;
    }
    scheduleRetry();
  }

  // Destroys the stream (after which no process call can run), then the connection.
  void teardown() noexcept {
    if (stream) {
      rtStream.store(nullptr, std::memory_order_release);
      spa_hook_remove(&streamHook);
      pw_stream_disconnect(stream);
      pw_stream_destroy(stream);
      stream = nullptr;
      position.store(nullptr, std::memory_order_relaxed);
      // Acquire what the last render left, so end() follows it.
      (void)renders.load(std::memory_order_acquire);
      if (begun.load(std::memory_order_acquire)) {
        source->end();
        begun.store(false, std::memory_order_relaxed);
      }
    }
    if (registry) {
      spa_hook_remove(&registryHook);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
      registry = nullptr;
    }
    if (core) {
      spa_hook_remove(&coreHook);
      pw_core_disconnect(core);
      core = nullptr;
    }
    linked.store(false, std::memory_order_relaxed);
    frames.store(0, std::memory_order_relaxed);
  }

  // One try: connect, check the device, connect the stream.
  void attempt() noexcept {
    teardown();
    if (closing) return;
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
      scheduleRetry();  // no daemon listening (yet)
      return;
    }
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = [](void* data, std::uint32_t id, int seq) {
        static_cast<Impl*>(data)->onCoreDone(id, seq);
      };
      e.error = [](void* data, std::uint32_t id, int, int res, const char*) {
        // The connection itself broke (the daemon ended or restarted).
        if (id == PW_ID_CORE && res == -EPIPE) static_cast<Impl*>(data)->lose();
      };
      return e;
    }();
    pw_core_add_listener(core, &coreHook, &coreEvents, this);
    pingSeq = -1;
    pingSentNs = monoNs();
    if (device.empty()) {
      connectStream(false);
      return;
    }
    static const pw_registry_events registryEvents = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                    const spa_dict* props) {
        auto& im = *static_cast<Impl*>(data);
        if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
        const char* cls = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        if (cls && name && std::strcmp(cls, "Audio/Sink") == 0 && im.device == name) {
          im.deviceFound = true;
          im.deviceId = id;
          im.sinkCame();
        }
      };
      e.global_remove = [](void* data, std::uint32_t id) {
        auto& im = *static_cast<Impl*>(data);
        if (id == im.deviceId) im.sinkWent();
      };
      return e;
    }();
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (!registry) {
      lose();
      return;
    }
    deviceFound = false;
    deviceId = SPA_ID_INVALID;
    pw_registry_add_listener(registry, &registryHook, &registryEvents, this);
    syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    phase = Phase::Checking;
  }

  // The registry's answer to our round trip: every sink there is has been announced.
  void onCoreDone(std::uint32_t id, int seq) noexcept {
    if (id != PW_ID_CORE) return;
    if (seq == pingSeq) pingSeq = -1;
    if (seq != syncSeq || phase != Phase::Checking) return;
    if (follow && deviceFound && usedDefault.load(std::memory_order_relaxed)) {
      deviceNoticeGiven = false;  // a later fall-back is worth a line of its own
      try {
        queueNotice(QStringLiteral("Audio device \"%1\" is back, playing on it again")
                        .arg(QString::fromStdString(device)));
      } catch (...) {
      }
    }
    usedDefault.store(!deviceFound, std::memory_order_relaxed);
    if (!deviceFound && !deviceNoticeGiven) {
      deviceNoticeGiven = true;
      try {
        queueNotice(QStringLiteral("Audio device \"%1\" not found, using the default output")
                        .arg(QString::fromStdString(device)));
      } catch (...) {
      }
    }
    connectStream(deviceFound);
  }

  // Following a named sink (followDevice): the session manager links a stream whose sink went
  // away to the default; when the sink comes again the stream is made again with it as its
  // target, through a fresh attempt (never inside the registry's own callback).
  void sinkCame() noexcept {
    if (!follow || closing || !usedDefault.load(std::memory_order_relaxed)) return;
    if (phase != Phase::Linking && phase != Phase::Streaming) return;
    phase = Phase::Waiting;
    arm(retryTimer, 1);
  }

  void sinkWent() noexcept {
    deviceId = SPA_ID_INVALID;
    if (!follow || closing || usedDefault.exchange(true, std::memory_order_relaxed)) return;
    try {
      queueNotice(QStringLiteral("Audio device \"%1\" went away, using the default output")
                      .arg(QString::fromStdString(device)));
    } catch (...) {
    }
  }

  void connectStream(bool toDevice) noexcept {
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, "Vuvedid", PW_KEY_NODE_NAME, "vuvedid", PW_KEY_NODE_DESCRIPTION, "Vuvedid",
        PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    if (!props) {
      lose();
      return;
    }
    // PipeWire 0.3.64 and later, and WirePlumber 0.4, take the sink's node.name here.
    if (toDevice) pw_properties_set(props, PW_KEY_TARGET_OBJECT, device.c_str());
    stream = pw_stream_new(core, "Vuvedid", props);  // takes props
    if (!stream) {
      lose();
      return;
    }
    static const pw_stream_events streamEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        static_cast<Impl*>(data)->onState(state);
      };
      e.io_changed = [](void* data, std::uint32_t id, void* area, std::uint32_t size) {
        if (id != SPA_IO_Position) return;
        static_cast<Impl*>(data)->position.store(
            area && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr,
            std::memory_order_release);
      };
      e.process = &Impl::onProcess;
      return e;
    }();
    pw_stream_add_listener(stream, &streamHook, &streamEvents, this);

    std::uint8_t pod[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, pod, sizeof pod);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<std::uint32_t>(rate);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};

    // What the data thread sees of this stream starts afresh.
    begun.store(false, std::memory_order_relaxed);
    checkedThread.store(0, std::memory_order_relaxed);
    nextPosition.store(0, std::memory_order_relaxed);
    lastLate.store(false, std::memory_order_relaxed);
    quietFrames.store(0, std::memory_order_relaxed);
    resting.store(false, std::memory_order_relaxed);
    rtStream.store(stream, std::memory_order_release);
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) != 0) {
      lose();
      return;
    }
    phase = Phase::Linking;
  }

  void onState(pw_stream_state state) noexcept {
    switch (state) {
      case PW_STREAM_STATE_STREAMING:
        onStreaming();
        break;
      case PW_STREAM_STATE_ERROR:
        lose();
        break;
      case PW_STREAM_STATE_UNCONNECTED:
        if (phase == Phase::Linking || phase == Phase::Streaming) lose();
        break;
      case PW_STREAM_STATE_PAUSED:
        // Our own pause leaves the output open; otherwise the graph let go of the stream
        // (its sink went away) and the session manager links it again.
        if (phase == Phase::Streaming && !paused.load(std::memory_order_relaxed) &&
            !resting.load(std::memory_order_relaxed)) {
          phase = Phase::Linking;
          linked.store(false, std::memory_order_relaxed);
        }
        break;
      default:
        break;
    }
  }

  void onStreaming() noexcept {
    phase = Phase::Streaming;
    retryMs = kFirstRetryMs;
    seenCycles = cycles.load(std::memory_order_relaxed);
    lastProgressNs = monoNs();
    if (paused.load(std::memory_order_relaxed)) pw_stream_set_active(stream, false);
    linked.store(true, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lk(m);
      try {
        if (!hadOutput) {
          hadOutput = true;
          if (openGaveUp) notices.push_back(QStringLiteral("Audio output opened"));
        } else if (lost) {
          lost = false;
          reopens.fetch_add(1, std::memory_order_relaxed);
          notices.push_back(QStringLiteral("Audio output lost, opened again"));
        }
      } catch (...) {
      }
    }
    cv.notify_all();
  }

  // Every kWatchMs: a streaming stream whose process callback stopped is lost; so is a
  // server that stopped answering round trips.
  void onWatch() noexcept {
    const std::int64_t now = monoNs();
    if (idleSuspend) restIfQuiet();
    if (adapter) adapt(now);
    if (phase == Phase::Streaming && !paused.load(std::memory_order_relaxed) &&
        !resting.load(std::memory_order_relaxed)) {
      const std::uint64_t c = cycles.load(std::memory_order_relaxed);
      if (c != seenCycles) {
        seenCycles = c;
        lastProgressNs = now;
      } else if (now - lastProgressNs > kSilentNs) {
        lose();
      }
    } else {
      seenCycles = cycles.load(std::memory_order_relaxed);
      lastProgressNs = now;
    }
    if (!core || phase == Phase::Waiting) return;
    if (pingSeq != -1) {
      if (now - pingSentNs > kNoAnswerNs) lose();
    } else if (now - pingSentNs >= kPingNs) {
      pingSeq = pw_core_sync(core, PW_ID_CORE, 0);
      pingSentNs = now;
    }
  }

  // Loop thread: the cycle asked for follows what the data thread saw since the last look.
  void adapt(std::int64_t now) noexcept {
    const std::uint64_t c = cycles.load(std::memory_order_relaxed);
    const std::uint64_t heard = heardMisses.load(std::memory_order_relaxed);
    const std::uint64_t t = tight.load(std::memory_order_relaxed);
    const bool running = phase == Phase::Streaming && c != adapterCycles;
    const bool changedCycle = adapter->look(now, heard - adapterHeard, t - adapterTight, running);
    adapterCycles = c;
    adapterHeard = heard;
    adapterTight = t;
    if (!changedCycle) return;
    askFor(adapter->frames(), adapter->shorterFrames());
    switches.fetch_add(1, std::memory_order_relaxed);
    if (!stream || (phase != Phase::Linking && phase != Phase::Streaming)) return;
    const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_stream_update_properties(stream, &dict);
  }

  // The cycle the next stream (or an update of this one) asks for, and the one the data
  // thread measures its renders against.
  void askFor(int framesAsked, int shorter) noexcept {
    try {
      latency = std::to_string(framesAsked) + "/" + std::to_string(rate);
    } catch (...) {
    }
    askedFrames.store(framesAsked, std::memory_order_relaxed);
    // Three quarters of the shorter cycle: the rest of the graph (the sink, other streams)
    // needs its share of it too, and a step back that only just fits is soon undone.
    tightNs.store(shorter > 0 ? static_cast<std::int64_t>(shorter) * 750'000'000LL / rate : 0,
                  std::memory_order_relaxed);
  }

  // Loop thread: the stream rests once it has been quiet for kRestAfterNs with no wake since.
  void restIfQuiet() noexcept {
    if (phase != Phase::Streaming || !stream || paused.load(std::memory_order_relaxed) ||
        resting.load(std::memory_order_relaxed))
      return;
    const std::uint64_t quiet = quietFrames.load(std::memory_order_acquire);
    if (quiet < static_cast<std::uint64_t>(kRestAfterNs / 1'000'000 * rate / 1000)) return;
    // Resting is marked before the wakes are looked at: a changed() that counted its wake
    // after this look then sees the mark and wakes the stream (it waits for the loop's lock).
    resting.store(true, std::memory_order_seq_cst);
    if (quietSince.load(std::memory_order_relaxed) != wakes.load(std::memory_order_seq_cst)) {
      resting.store(false, std::memory_order_seq_cst);
      return;
    }
    rests.fetch_add(1, std::memory_order_relaxed);
    pw_stream_set_active(stream, false);
  }

  // The stream works again (a wake, or the end of our own pause). Under the loop's lock.
  void wakeUp(bool activate) noexcept {
    if (!resting.exchange(false, std::memory_order_seq_cst)) return;
    quietFrames.store(0, std::memory_order_relaxed);
    if (!stream || !activate) return;
    nextPosition.store(0, std::memory_order_relaxed);
    seenCycles = cycles.load(std::memory_order_relaxed);
    lastProgressNs = monoNs();
    pw_stream_set_active(stream, true);
  }

  void deliverNotices() noexcept {
    std::vector<QString> lines;
    {
      std::lock_guard<std::mutex> lk(m);
      lines.swap(notices);
    }
    if (!notice) return;
    for (const QString& line : lines) {
      try {
        notice(line);
      } catch (...) {
      }
    }
  }

  void resetCounters() noexcept {
    renders = 0;
    cycles = 0;
    late = 0;
    skipped = 0;
    noBuffer = 0;
    frames = 0;
    rt = false;
    reopens = 0;
    usedDefault = false;
    linked = false;
    rests = 0;
    lastAudible = false;
    heardMisses = 0;
    tight = 0;
    switches = 0;
  }
};

PipeWireOutput::PipeWireOutput() : impl_(std::make_unique<Impl>()) {}

PipeWireOutput::~PipeWireOutput() { close(); }

bool PipeWireOutput::serverAnswers(std::chrono::milliseconds limit) noexcept {
  Probe probe;
  return probe.run(limit, false);
}

bool PipeWireOutput::open(RenderSource& source, const OutputSettings& settings,
                          std::chrono::milliseconds wait) noexcept {
  close();
  Impl& im = *impl_;
  if (settings.rate <= 0 || settings.rate > 384000) return false;
  initLibrary();
  try {
    im.source = &source;
    im.rate = settings.rate;
    im.device = settings.device.trimmed().toStdString();
    im.follow = settings.followDevice && !im.device.empty();
    const int frames = settings.bufferFrames > 0
                           ? std::clamp(settings.bufferFrames, kMinLatencyFrames, kMaxLatencyFrames)
                           : kDefaultLatencyFrames;
    im.askFor(frames, 0);
    im.adapter.reset();
    if (settings.bufferFrames <= 0) im.adapter.emplace(frames, kMaxLatencyFrames);
    im.adapterCycles = im.adapterHeard = im.adapterTight = 0;
    im.idleSuspend = settings.idleSuspend;
    std::lock_guard<std::mutex> lk(im.m);
    im.hadOutput = false;
    im.openGaveUp = false;
    im.notices.clear();
  } catch (...) {
    return false;
  }
  im.resetCounters();
  im.lost = false;
  im.closing = false;
  im.deviceNoticeGiven = false;
  im.retryMs = kFirstRetryMs;
  im.phase = Impl::Phase::Waiting;

  im.loop = pw_thread_loop_new("vuvedid-pw", nullptr);
  if (!im.loop) return false;
  // client-rt.conf loads the real-time module: on PipeWire 0.3.65 it is what makes a
  // client's data thread (our process callback's) real-time, where the system allows it.
  im.context = pw_context_new(pw_thread_loop_get_loop(im.loop),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (!im.context || pw_thread_loop_start(im.loop) != 0) {
    if (im.context) pw_context_destroy(im.context);
    im.context = nullptr;
    pw_thread_loop_destroy(im.loop);
    im.loop = nullptr;
    return false;
  }
  pw_thread_loop_lock(im.loop);
  pw_loop* l = pw_thread_loop_get_loop(im.loop);
  im.retryTimer = pw_loop_add_timer(
      l, [](void* data, std::uint64_t) { static_cast<Impl*>(data)->attempt(); }, &im);
  im.watchTimer = pw_loop_add_timer(
      l, [](void* data, std::uint64_t) { static_cast<Impl*>(data)->onWatch(); }, &im);
  const bool timers = im.retryTimer && im.watchTimer;
  if (timers) {
    im.arm(im.watchTimer, kWatchMs * 1'000'000LL, kWatchMs * 1'000'000LL);
    im.attempt();
  }
  pw_thread_loop_unlock(im.loop);
  if (!timers) {
    close();
    return false;
  }

  {
    std::unique_lock<std::mutex> lk(im.m);
    im.cv.wait_for(lk, wait, [&] { return im.hadOutput; });
    if (!im.hadOutput) {
      // The room starts regardless; its sound follows once the server links the stream.
      im.openGaveUp = true;
      try {
        im.notices.push_back(
            QStringLiteral("Audio output not ready yet, waiting for the sound server"));
      } catch (...) {
      }
    }
  }
  im.deliverNotices();
  return true;
}

void PipeWireOutput::close() noexcept {
  Impl& im = *impl_;
  if (!im.loop) return;
  pw_thread_loop_lock(im.loop);
  im.closing = true;
  pw_loop* l = pw_thread_loop_get_loop(im.loop);
  if (im.retryTimer) pw_loop_destroy_source(l, im.retryTimer);
  if (im.watchTimer) pw_loop_destroy_source(l, im.watchTimer);
  im.retryTimer = im.watchTimer = nullptr;
  im.teardown();
  pw_thread_loop_unlock(im.loop);
  pw_thread_loop_stop(im.loop);
  if (im.context) pw_context_destroy(im.context);
  im.context = nullptr;
  pw_thread_loop_destroy(im.loop);
  im.loop = nullptr;
  im.source = nullptr;
  im.paused.store(false, std::memory_order_relaxed);
}

void PipeWireOutput::setPaused(bool paused) noexcept {
  Impl& im = *impl_;
  im.paused.store(paused, std::memory_order_seq_cst);
  if (paused) {
    // A render that started before the flag finishes first: none runs once this returns.
    while (im.inRender.load(std::memory_order_seq_cst)) std::this_thread::yield();
  }
  if (!im.loop) return;
  pw_thread_loop_lock(im.loop);
  // A stream still waiting to be linked is made inactive once it streams (onStreaming).
  if (!paused) im.wakeUp(false);
  if (im.stream && (!paused || im.phase == Impl::Phase::Streaming)) {
    if (!paused) im.nextPosition.store(0, std::memory_order_relaxed);
    pw_stream_set_active(im.stream, !paused);
  }
  pw_thread_loop_unlock(im.loop);
}

void PipeWireOutput::changed() noexcept {
  Impl& im = *impl_;
  // Counted before anything else: a quiet stretch measured before this wake no longer
  // counts (restIfQuiet), whichever of the two gets the loop's lock first.
  im.wakes.fetch_add(1, std::memory_order_seq_cst);
  if (!im.loop || !im.resting.load(std::memory_order_seq_cst)) return;
  pw_thread_loop_lock(im.loop);
  im.wakeUp(!im.paused.load(std::memory_order_relaxed));
  pw_thread_loop_unlock(im.loop);
}

void PipeWireOutput::poll() noexcept { impl_->deliverNotices(); }

void PipeWireOutput::setNotice(Notice notice) { impl_->notice = std::move(notice); }

bool PipeWireOutput::playing() const noexcept {
  return impl_->linked.load(std::memory_order_relaxed);
}

int PipeWireOutput::bufferFrames() const noexcept {
  return playing() ? impl_->frames.load(std::memory_order_relaxed) : 0;
}

std::uint64_t PipeWireOutput::underruns() const noexcept {
  return impl_->late.load(std::memory_order_relaxed) +
         impl_->skipped.load(std::memory_order_relaxed);
}

int PipeWireOutput::reopenCount() const noexcept {
  return impl_->reopens.load(std::memory_order_relaxed);
}

bool PipeWireOutput::usedDefaultDevice() const noexcept {
  return impl_->usedDefault.load(std::memory_order_relaxed);
}

bool PipeWireOutput::realtime() const noexcept { return impl_->rt.load(std::memory_order_relaxed); }

QStringList PipeWireOutput::devices() noexcept {
  Probe probe;
  if (!probe.run(std::chrono::milliseconds(1000), true)) return {};
  return probe.sinks;
}

PipeWireOutput::Cycles PipeWireOutput::cycles() const noexcept {
  Cycles c;
  c.cycles = impl_->cycles.load(std::memory_order_relaxed);
  c.late = impl_->late.load(std::memory_order_relaxed);
  c.skipped = impl_->skipped.load(std::memory_order_relaxed);
  c.noBuffer = impl_->noBuffer.load(std::memory_order_relaxed);
  c.rests = impl_->rests.load(std::memory_order_relaxed);
  c.heardMisses = impl_->heardMisses.load(std::memory_order_relaxed);
  c.tight = impl_->tight.load(std::memory_order_relaxed);
  c.switches = impl_->switches.load(std::memory_order_relaxed);
  c.askedFrames = impl_->askedFrames.load(std::memory_order_relaxed);
  return c;
}

}  // namespace vuvedid
