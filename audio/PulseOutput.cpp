#include "audio/PulseOutput.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "app/Trace.h"

namespace vuvedid {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// The first retry after a failed or lost connection, and the longest wait between two.
constexpr int kFirstRetryMs = 100;
constexpr int kLongestRetryMs = 2000;

std::int64_t steadyNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             steady_clock::now().time_since_epoch())
      .count();
}

// Lines for the operator, handed from the loop thread to the GUI thread without a lock or an
// allocation: one producer, one consumer, a code per line.
enum class NoticeCode : std::uint8_t {
  Opened,
  LostOpenedAgain,
  DeviceMissing,
  DeviceGone,
  DeviceBack
};

class NoticeQueue {
 public:
  void push(NoticeCode code) noexcept {
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    // Full: sixteen lines nobody has collected say enough already.
    if (head - tail_.load(std::memory_order_acquire) >= kSize) return;
    codes_[head % kSize] = code;
    head_.store(head + 1, std::memory_order_release);
  }
  bool pop(NoticeCode& code) noexcept {
    const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    code = codes_[tail % kSize];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  void clear() noexcept {
    NoticeCode c;
    while (pop(c)) {
    }
  }

 private:
  static constexpr std::uint32_t kSize = 16;
  std::array<NoticeCode, kSize> codes_{};
  std::atomic<std::uint32_t> head_{0};
  std::atomic<std::uint32_t> tail_{0};
};

// SCHED_FIFO for the calling thread where the system grants it. Not under a finite
// RLIMIT_RTTIME: that is rtkit's condition for granting it, and a real-time thread that
// outruns it is killed, so there the thread stays as it is.
bool raiseToRealtime() noexcept {
  rlimit rt{};
  if (getrlimit(RLIMIT_RTTIME, &rt) != 0 || rt.rlim_cur != RLIM_INFINITY) return false;
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
      (policy == SCHED_FIFO || policy == SCHED_RR))
    return true;
  param.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO));
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void armTimer(int fd, std::int64_t ns) noexcept {
  itimerspec due{};
  ns = std::max<std::int64_t>(ns, 1);  // zero would disarm it
  due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  due.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  timerfd_settime(fd, 0, &due, nullptr);
}

void drainFd(int fd) noexcept {
  std::uint64_t n = 0;
  while (read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
  }
}

// A short private connection on the calling thread, for the questions asked without an
// open output. ready(context) runs once connected and returns the operation to wait for
// (null: connecting was the question). False when the server did not answer within limit.
template <class Ready>
bool askServer(std::chrono::milliseconds limit, Ready ready) noexcept {
  pa_mainloop* ml = pa_mainloop_new();
  if (!ml) return false;
  pa_context* c = pa_context_new(pa_mainloop_get_api(ml), "Vuvedid");
  pa_operation* op = nullptr;
  bool answered = false;
  if (c && pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto end = steady_clock::now() + limit;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(c);
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      if (state == PA_CONTEXT_READY && !op) {
        op = ready(c);
        if (!op) {
          answered = true;
          break;
        }
      }
      if (op && pa_operation_get_state(op) != PA_OPERATION_RUNNING) {
        answered = pa_operation_get_state(op) == PA_OPERATION_DONE;
        break;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(end - steady_clock::now());
      if (left.count() <= 0) break;
      if (pa_mainloop_prepare(ml, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(ml) < 0 ||
          pa_mainloop_dispatch(ml) < 0)
        break;
    }
  }
  if (op) {
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  if (c) {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
  pa_mainloop_free(ml);
  return answered;
}

}  // namespace

struct PulseOutput::Impl {
  explicit Impl(const Tuning& t) : tuning(t) {}

  const Tuning tuning;

  // ---- Set by open() before the loop thread starts, read-only while it runs -------------
  RenderSource* source = nullptr;
  int rate = 44100;
  QByteArray device;    // the sink's name (UTF-8); empty: the server's default
  bool follow = false;  // back to the named sink once it is there again (followDevice)
  std::int64_t marginFrames = 0;
  std::int64_t refillNs = 0;
  pa_threaded_mainloop* loop = nullptr;
  pa_mainloop_api* api = nullptr;
  int retryFd = -1;  // timerfd: the next connection attempt
  int paceFd = -1;   // timerfd: a rewrite held back until the next one is allowed
  pa_io_event* wakeEvent = nullptr;
  pa_io_event* retryEvent = nullptr;
  pa_io_event* paceEvent = nullptr;

  // ---- GUI thread only ------------------------------------------------------------------
  Notice notice;

  // ---- Loop thread only (close() touches them with the loop locked) ---------------------
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool begun = false;      // source.begin() called for the current stream
  bool streaming = false;  // the current stream is READY
  bool corked = false;
  bool resumeKnown = true;      // flushedAt is where the server's queue ends since a pause
  std::int64_t flushedAt = 0;   // frames
  std::int64_t pauseFloor = 0;  // frames: the earliest a resume may start
  bool onPipeWire = false;
  bool behindRead = false;  // the sink rewinds: writes may land behind its read index
  bool namedSinkFound = false;
  bool everPlayed = false;
  bool lost = false;  // a stream of this open played and went away
  bool deviceNoticed = false;
  bool closing = false;
  int retryMs = 0;
  std::int64_t bucketFullNs = 0;  // when the rewrites a burst may take are all back

  // ---- Shared between the threads ---------------------------------------------------------
  std::atomic<int> wakeFd{-1};  // eventfd: changed() and setPaused() wake the loop with it
  std::atomic<bool> wantPaused{false};
  std::atomic<bool> isPlaying{false};
  std::atomic<bool> usedDefault{false};
  std::atomic<bool> isRealtime{false};
  std::atomic<bool> sinkRewinds{false};
  std::atomic<int> requestFrames{0};
  std::atomic<int> queueFrames{0};
  std::atomic<int> reopens{0};
  std::atomic<std::uint64_t> underflows{0};
  std::atomic<std::uint64_t> rewrites{0};
  std::atomic<std::uint64_t> rewrittenFrames{0};
  std::atomic<std::uint64_t> lateChanges{0};
  std::atomic<std::uint64_t> lateRewrites{0};
  // The first frame of the last rewrite, until the server's next timing report says whether
  // the sink had already played it; -1 when nothing waits for that answer.
  std::int64_t rewriteCheck = -1;
  NoticeQueue notices;
  // open() waits for the first stream (or the first failure) on these; the loop thread
  // takes the lock only on those two occasions, never around a render.
  std::mutex openMutex;
  std::condition_variable openCv;
  bool openSettled = false;  // guarded by openMutex
  bool openLate = false;     // guarded by openMutex: open() returned before the stream played

  // ==== GUI thread ==========================================================================

  bool open(RenderSource& src, const OutputSettings& settings, milliseconds wait) noexcept {
    source = &src;
    rate = settings.rate > 0 ? settings.rate : 44100;
    device = settings.device.trimmed().toUtf8();
    follow = settings.followDevice && !device.isEmpty();
    marginFrames = static_cast<std::int64_t>(tuning.marginUs) * rate / 1000000;
    refillNs = static_cast<std::int64_t>(std::max(tuning.rewriteRefillUs, 0)) * 1000;
    everPlayed = lost = deviceNoticed = closing = false;
    retryMs = 0;
    usedDefault.store(false);
    reopens.store(0);
    underflows.store(0);
    rewrites.store(0);
    rewrittenFrames.store(0);
    lateChanges.store(0);
    lateRewrites.store(0);
    rewriteCheck = -1;
    notices.clear();
    {
      std::lock_guard<std::mutex> g(openMutex);
      openSettled = openLate = false;
    }

    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    retryFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    paceFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    loop = pa_threaded_mainloop_new();
    if (wake < 0 || retryFd < 0 || paceFd < 0 || !loop) {
      if (wake >= 0) ::close(wake);
      release();
      return false;
    }
    wakeFd.store(wake);
    api = pa_threaded_mainloop_get_api(loop);
    wakeEvent = api->io_new(api, wake, PA_IO_EVENT_INPUT, &Impl::onWake, this);
    retryEvent = api->io_new(api, retryFd, PA_IO_EVENT_INPUT, &Impl::onRetry, this);
    paceEvent = api->io_new(api, paceFd, PA_IO_EVENT_INPUT, &Impl::onPace, this);
    pa_mainloop_api_once(api, &Impl::onStart, this);
    pa_threaded_mainloop_set_name(loop, "vuvedid-pulse");
    if (pa_threaded_mainloop_start(loop) < 0) {
      release();
      return false;
    }

    bool late = false;
    {
      std::unique_lock<std::mutex> g(openMutex);
      openCv.wait_for(g, wait, [&] { return openSettled; });
      if (!isPlaying.load()) late = openLate = true;
    }
    deliverNotices();
    if (late) say(QStringLiteral("Audio output not ready yet, waiting for the sound server"));
    return true;
  }

  void close() noexcept {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    closing = true;
    dropStream();
    dropContext();
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    release();
    isPlaying.store(false);
    requestFrames.store(0);
  }

  // Frees what open() made; the loop thread is stopped or was never started.
  void release() noexcept {
    if (loop) {
      if (wakeEvent) api->io_free(wakeEvent);
      if (retryEvent) api->io_free(retryEvent);
      if (paceEvent) api->io_free(paceEvent);
      wakeEvent = retryEvent = paceEvent = nullptr;
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
      api = nullptr;
    }
    const int wake = wakeFd.exchange(-1);
    if (wake >= 0) ::close(wake);
    if (retryFd >= 0) ::close(retryFd);
    if (paceFd >= 0) ::close(paceFd);
    retryFd = paceFd = -1;
  }

  void wake() noexcept {
    const int fd = wakeFd.load(std::memory_order_acquire);
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
  }

  void say(const QString& line) {
    if (notice) notice(line);
  }

  void deliverNotices() noexcept {
    NoticeCode code;
    while (notices.pop(code)) {
      switch (code) {
        case NoticeCode::Opened:
          say(QStringLiteral("Audio output opened"));
          break;
        case NoticeCode::LostOpenedAgain:
          say(QStringLiteral("Audio output lost, opened again"));
          break;
        case NoticeCode::DeviceMissing:
          say(QStringLiteral("Audio device \"%1\" not found, using the default output")
                  .arg(QString::fromUtf8(device)));
          break;
        case NoticeCode::DeviceGone:
          say(QStringLiteral("Audio device \"%1\" went away, using the default output")
                  .arg(QString::fromUtf8(device)));
          break;
        case NoticeCode::DeviceBack:
          say(QStringLiteral("Audio device \"%1\" is back, playing on it again")
                  .arg(QString::fromUtf8(device)));
          break;
      }
    }
  }

  // ==== Loop thread ==========================================================================

  static Impl* self(void* userdata) noexcept { return static_cast<Impl*>(userdata); }

  static void onStart(pa_mainloop_api*, void* userdata) noexcept {
    Impl* im = self(userdata);
    im->isRealtime.store(raiseToRealtime());
    im->connect();
  }

  static void onRetry(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                      void* userdata) noexcept {
    drainFd(fd);
    Impl* im = self(userdata);
    if (!im->closing && !im->context) im->connect();
  }

  static void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                     void* userdata) noexcept {
    drainFd(fd);
    self(userdata)->service();
  }

  static void onPace(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                     void* userdata) noexcept {
    drainFd(fd);
    self(userdata)->service();
  }

  void connect() noexcept {
    if (closing) return;
    context = pa_context_new(api, "Vuvedid");
    if (!context) {
      lose();
      return;
    }
    pa_context_set_state_callback(context, &Impl::onContextState, this);
    // Never autospawn: a room must not start a sound server of its own.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lose();
  }

  static void onContextState(pa_context* c, void* userdata) noexcept {
    Impl* im = self(userdata);
    if (c != im->context) return;
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        if (pa_operation* o = pa_context_get_server_info(c, &Impl::onServerInfo, im))
          pa_operation_unref(o);
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        // Not here: libpulse is still inside this context's own call.
        pa_mainloop_api_once(im->api, &Impl::onLost, im);
        break;
      default:
        break;
    }
  }

  static void onLost(pa_mainloop_api*, void* userdata) noexcept {
    Impl* im = self(userdata);
    // Gone already (waiting to try again), or connected again since.
    if (im->closing || !im->context) return;
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(im->context)) &&
        (!im->stream || PA_STREAM_IS_GOOD(pa_stream_get_state(im->stream))))
      return;
    im->lose();
  }

  static void onServerInfo(pa_context* c, const pa_server_info* info, void* userdata) noexcept {
    Impl* im = self(userdata);
    if (c != im->context || im->closing) return;
    // PipeWire's pulse server cannot take back what it has handed to its graph.
    im->onPipeWire = info && info->server_name && std::strstr(info->server_name, "PipeWire");
    if (im->device.isEmpty()) {
      im->createStream(nullptr);
      return;
    }
    im->namedSinkFound = false;
    if (im->follow) {
      // The server tells of sinks that come and go; a subscription costs nothing until one does.
      pa_context_set_subscribe_callback(c, &Impl::onSinkEvent, im);
      if (pa_operation* o = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr))
        pa_operation_unref(o);
    }
    if (pa_operation* o =
            pa_context_get_sink_info_by_name(c, im->device.constData(), &Impl::onNamedSink, im))
      pa_operation_unref(o);
    else
      im->createStream(nullptr);
  }

  static void onNamedSink(pa_context* c, const pa_sink_info* info, int eol,
                          void* userdata) noexcept {
    Impl* im = self(userdata);
    if (c != im->context || im->closing) return;
    if (eol == 0) {
      if (info) im->namedSinkFound = true;
      return;
    }
    if (im->namedSinkFound) {
      im->usedDefault.store(false);
      im->deviceNoticed = false;  // a later fall-back is worth a line of its own
      im->createStream(im->device.constData());
      return;
    }
    im->usedDefault.store(true);
    if (!im->deviceNoticed) {
      im->deviceNoticed = true;
      im->notices.push(NoticeCode::DeviceMissing);
    }
    im->createStream(nullptr);
  }

  void createStream(const char* sink) noexcept {
    pa_sample_spec sample{};
    sample.format = PA_SAMPLE_FLOAT32LE;
    sample.rate = static_cast<std::uint32_t>(rate);
    sample.channels = 2;
    stream = pa_stream_new(context, "Vuvedid", &sample, nullptr);
    rewriteCheck = -1;  // an answer about the old stream never comes
    if (!stream) {
      lose();
      return;
    }
    pa_stream_set_state_callback(stream, &Impl::onStreamState, this);
    pa_stream_set_write_callback(stream, &Impl::onWrite, this);
    pa_stream_set_underflow_callback(stream, &Impl::onUnderflow, this);
    pa_stream_set_moved_callback(stream, &Impl::onMoved, this);

    const auto bytes = [&](int ms) {
      return static_cast<std::uint32_t>(static_cast<std::int64_t>(ms) * rate / 1000 * kFrameBytes);
    };
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytes(tuning.queueMs);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = bytes(tuning.requestMs);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    corked = wantPaused.load();
    resumeKnown = true;
    flushedAt = pauseFloor = 0;
    unsigned flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE;
    if (tuning.adjustLatency) flags |= PA_STREAM_ADJUST_LATENCY;
    if (corked) flags |= PA_STREAM_START_CORKED;
    behindRead = false;  // until the sink is known
    sinkRewinds.store(false);
    bucketFullNs = 0;
    source->begin(tuning.rewrites);
    begun = true;
    if (pa_stream_connect_playback(stream, sink, &attr, static_cast<pa_stream_flags_t>(flags),
                                   nullptr, nullptr) < 0)
      lose();
  }

  static void onStreamState(pa_stream* s, void* userdata) noexcept {
    Impl* im = self(userdata);
    if (s != im->stream) return;
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY:
        im->started();
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        pa_mainloop_api_once(im->api, &Impl::onLost, im);
        break;
      default:
        break;
    }
  }

  void started() noexcept {
    streaming = true;
    retryMs = 0;
    if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(stream)) {
      requestFrames.store(static_cast<int>(a->minreq / kFrameBytes));
      queueFrames.store(static_cast<int>(a->tlength / kFrameBytes));
    }
    askSink();
    isPlaying.store(true);
    if (lost) {
      lost = false;
      reopens.fetch_add(1);
      notices.push(NoticeCode::LostOpenedAgain);
    }
    everPlayed = true;
    std::lock_guard<std::mutex> g(openMutex);
    if (openLate) {
      openLate = false;
      notices.push(NoticeCode::Opened);
    }
    openSettled = true;
    openCv.notify_all();
  }

  // Whether writes may land behind the sink's read index depends on the sink: ALSA sinks
  // with timer scheduling (dynamic latency) and null sinks take them back and render again;
  // others (Bluetooth, tunnels, PipeWire's graph) would lose them.
  void askSink() noexcept {
    if (pa_operation* o = pa_context_get_sink_info_by_index(
            context, pa_stream_get_device_index(stream), &Impl::onStreamSink, this))
      pa_operation_unref(o);
  }

  static void onStreamSink(pa_context* c, const pa_sink_info* info, int eol,
                           void* userdata) noexcept {
    Impl* im = self(userdata);
    if (c != im->context || eol != 0 || !info || !im->stream ||
        info->index != pa_stream_get_device_index(im->stream))
      return;
    const char* driver = info->driver ? info->driver : "";
    im->behindRead = !im->onPipeWire && (info->flags & PA_SINK_DYNAMIC_LATENCY) &&
                     (std::strstr(driver, "alsa") || std::strstr(driver, "null-sink"));
    im->sinkRewinds.store(im->behindRead);
  }

  static void onMoved(pa_stream* s, void* userdata) noexcept {
    Impl* im = self(userdata);
    if (s != im->stream) return;
    im->behindRead = false;
    im->sinkRewinds.store(false);
    im->askSink();
    // The server moves a stream whose sink went away to its default sink.
    if (im->follow) {
      const char* now = pa_stream_get_device_name(s);
      const bool onDevice = now && im->device == now;
      if (!onDevice && !im->usedDefault.exchange(true)) im->notices.push(NoticeCode::DeviceGone);
      if (onDevice) im->usedDefault.store(false);
    }
  }

  // A sink came: when it is the one we wait for, the stream is made again on it. Made again
  // rather than moved: a moved stream is what the server's stream-restore remembers for the
  // program, and it would then send the room's own output there too.
  static void onSinkEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t,
                          void* userdata) noexcept {
    Impl* im = self(userdata);
    if (c != im->context || im->closing || !im->usedDefault.load()) return;
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK ||
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW)
      return;
    if (pa_operation* o =
            pa_context_get_sink_info_by_name(c, im->device.constData(), &Impl::onSinkBack, im))
      pa_operation_unref(o);
  }

  static void onSinkBack(pa_context* c, const pa_sink_info* info, int eol,
                         void* userdata) noexcept {
    Impl* im = self(userdata);
    if (c != im->context || im->closing || eol != 0 || !info || !im->usedDefault.load()) return;
    // Still waiting for the first stream (or connecting again): that one will find the sink.
    if (!im->stream) return;
    im->dropStream();
    im->usedDefault.store(false);
    im->deviceNoticed = false;
    im->notices.push(NoticeCode::DeviceBack);
    im->createStream(im->device.constData());
  }

  static void onUnderflow(pa_stream* s, void* userdata) noexcept {
    Impl* im = self(userdata);
    if (s == im->stream) im->underflows.fetch_add(1, std::memory_order_relaxed);
  }

  // The stream or the whole connection went away (or never came): start again after a
  // growing delay. A stream that had played makes the next one a reopen.
  void lose() noexcept {
    if (closing) return;
    if (streaming) lost = true;
    dropStream();
    dropContext();
    isPlaying.store(false);
    requestFrames.store(0);
    retryMs = retryMs == 0 ? kFirstRetryMs : std::min(retryMs * 2, kLongestRetryMs);
    armTimer(retryFd, static_cast<std::int64_t>(retryMs) * 1000000);
    if (!everPlayed) {
      std::lock_guard<std::mutex> g(openMutex);
      openSettled = true;
      openCv.notify_all();
    }
  }

  void dropStream() noexcept {
    if (stream) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream, nullptr, nullptr);
      pa_stream_set_moved_callback(stream, nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (begun) {
      source->end();
      begun = false;
    }
    streaming = false;
  }

  void dropContext() noexcept {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  // ---- Writing ---------------------------------------------------------------------------

  static void onWrite(pa_stream* s, std::size_t, void* userdata) noexcept {
    Impl* im = self(userdata);
    if (s == im->stream) im->service();
  }

  // How a pending change was placed, for the benchmarks' trace ("pchg NS CODE FRAMES"):
  // FRAMES is where the rewrite starts past the playhead, or what the code says.
  struct Playhead;
  enum class Placed {
    Rewritten = 0,     // frames: the rewrite's start past what is heard
    Paced = 1,         // frames: none; the wait in nanoseconds
    NoTiming = 2,      // joins the queue's end
    PastTheQueue = 3,  // frames: what is queued past what is heard
    NotRewound = 4,    // frames: how far past the asked start the mixer could go back
    NotWritten = 5,
  };
  static void placed(Placed how, std::int64_t value, const Playhead* p = nullptr) noexcept {
    if (!trace::on()) return;
    char text[96];
    // With the playhead: the frames it was moved on since the server's report, and how far
    // the sink had read past it.
    const int n = p ? std::snprintf(text, sizeof text, "%lld ran=%lld read=%lld",
                                    static_cast<long long>(value), static_cast<long long>(p->ran),
                                    static_cast<long long>(p->read - p->heard))
                    : std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    trace::mark("pchg", trace::nowNs(), static_cast<long long>(how), text, n);
  }

  // Everything the loop does for the stream: the pause as asked, a pending change written
  // over the queue, then whatever the server asks for.
  void service() noexcept {
    if (!streaming || closing) return;
    const bool pause = wantPaused.load();
    if (pause && !corked) {
      // Corking makes the sink give back what it holds of ours: silent at once. What stays
      // queued was mixed before the pause and goes too; where the queue ends then comes
      // with the next timing report.
      if (tuning.rewrites) {
        // The sink may hand back less than it has not played yet, or more: the resume
        // starts no earlier than the margin past what is heard now.
        Playhead p;
        pauseFloor = 0;
        if (playhead(p)) {
          pauseFloor = p.heard + marginFrames;
          source->commit(std::min<std::uint64_t>(static_cast<std::uint64_t>(p.heard),
                                                 source->renderPosition()));
        }
      }
      cork(true);
      if (tuning.rewrites) {
        resumeKnown = false;
        if (pa_operation* o = pa_stream_flush(stream, &Impl::onFlushed, this))
          pa_operation_unref(o);
      }
    } else if (!pause && corked) {
      if (tuning.rewrites) {
        if (!resumeKnown) return;  // onResumePoint comes back here
        // The source renders again from where the server's queue now ends (or the nearest
        // position it can), and the stream runs once that is there.
        const std::uint64_t end = source->renderPosition();
        const auto from = static_cast<std::uint64_t>(std::max(flushedAt, pauseFloor));
        const std::uint64_t at = from < end ? source->rewind(from) : end;
        Playhead p;
        const bool timed = playhead(p);
        renderOut(
            static_cast<std::uint64_t>(queueFrames.load()),
            (static_cast<std::int64_t>(at) - flushedAt) * static_cast<std::int64_t>(kFrameBytes),
            timed ? &p : nullptr);
      }
      cork(false);
    }
    if (corked) return;
    // A change that comes while the top-up below renders waits for a rewrite of its own.
    bool hold = tuning.rewrites;
    if (tuning.rewrites && source->changePending()) {
      // A token bucket: bucketFullNs - now is the refill still owed.
      const std::int64_t now = steadyNs();
      const std::int64_t allowedAt =
          bucketFullNs - static_cast<std::int64_t>(std::max(tuning.rewriteBurst - 1, 0)) * refillNs;
      if (now < allowedAt) {
        // The burst's rewrites are spent: the changes until the next one share it.
        armTimer(paceFd, allowedAt - now);
        placed(Placed::Paced, allowedAt - now);
        return;
      }
      bucketFullNs = std::max(bucketFullNs, now) + refillNs;
      // Where nothing queued can be written over, the top-up is the change's earliest place.
      if (!rewrite(marginFrames)) hold = false;
    }
    fill(pa_stream_writable_size(stream), hold);
    if (hold && source->changePending()) wake();
  }

  void cork(bool on) noexcept {
    if (pa_operation* o = pa_stream_cork(stream, on ? 1 : 0, nullptr, nullptr))
      pa_operation_unref(o);
    corked = on;
  }

  static void onFlushed(pa_stream* s, int, void* userdata) noexcept {
    Impl* im = self(userdata);
    if (s != im->stream) return;
    if (pa_operation* o = pa_stream_update_timing_info(s, &Impl::onResumePoint, im))
      pa_operation_unref(o);
  }

  static void onResumePoint(pa_stream* s, int success, void* userdata) noexcept {
    Impl* im = self(userdata);
    if (s != im->stream || im->resumeKnown) return;
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    if (!success || !ti || ti->write_index_corrupt) {
      onFlushed(s, 0, userdata);  // ask again
      return;
    }
    im->flushedAt = ti->write_index / static_cast<std::int64_t>(kFrameBytes);
    im->resumeKnown = true;
    im->service();
  }

  // Where the stream is: the frame being heard now and the first one the server has not
  // taken yet. From the server's last timing report (taken atomically in its I/O thread,
  // stamped when it answered) moved on by the time since, while the stream was playing.
  // Not libpulse's smoothed time: that one lags behind the sink's real position by several
  // milliseconds at times, and a rewrite started there loses the start of a new sound.
  struct Playhead {
    std::int64_t atNs = 0;
    std::int64_t heard = 0;
    std::int64_t read = 0;
    std::int64_t ran = 0;  // frames since the report, for the trace
  };

  bool playhead(Playhead& p) const noexcept {
    const pa_timing_info* ti = pa_stream_get_timing_info(stream);
    if (!ti || ti->read_index_corrupt) return false;
    timeval now{};
    pa_gettimeofday(&now);
    p.atNs = steadyNs();
    const auto frames = [&](pa_usec_t us) {
      return static_cast<std::int64_t>(us * static_cast<pa_usec_t>(rate) / 1000000);
    };
    const std::int64_t read = ti->read_index / static_cast<std::int64_t>(kFrameBytes);
    if (!ti->playing || corked) {
      // Nothing past the read index has been heard; it will be read from there on.
      p.heard = p.read = std::max<std::int64_t>(read, 0);
      return true;
    }
    const std::int64_t ran = pa_timeval_cmp(&now, &ti->timestamp) > 0
                                 ? frames(pa_timeval_diff(&now, &ti->timestamp))
                                 : 0;
    p.ran = ran;
    p.heard = std::max<std::int64_t>(read - frames(ti->sink_usec) + ran, 0);
    // The sink reads ahead in blocks up to its whole latency: past that, nothing was read.
    p.read =
        std::max(read + ran, p.heard + frames(std::max(ti->sink_usec, ti->configured_sink_usec)));
    return true;
  }

  std::int64_t heardNs(const Playhead& p, std::uint64_t pos) const noexcept {
    return p.atNs + (static_cast<std::int64_t>(pos) - p.heard) * 1000000000 / rate;
  }

  // Renders from the source's position into libpulse's own buffers and writes it; the
  // first write seeks by `offset` bytes. Returns the frames written.
  // The source applies pending changes where it renders, so a change that came while this
  // renders would land somewhere in the middle of what is written, up to a whole queue
  // late, with nothing left to bring it forward. So changes apply at the first frame only
  // (a short first write), and those that come later wait for a rewrite of their own;
  // `held`: none apply at all.
  std::uint64_t renderOut(std::uint64_t frames, std::int64_t offset, const Playhead* p,
                          bool held = false) noexcept {
    constexpr std::uint64_t kAtStartFrames = 64;
    source->holdChanges(held);
    std::uint64_t done = 0;
    while (done < frames) {
      void* buf = nullptr;
      std::size_t n =
          (done == 0 && !held ? std::min(frames, kAtStartFrames) : frames - done) * kFrameBytes;
      if (pa_stream_begin_write(stream, &buf, &n) < 0 || !buf) break;
      n -= n % kFrameBytes;
      if (n == 0) {
        pa_stream_cancel_write(stream);
        break;
      }
      const std::uint64_t pos = source->renderPosition();
      source->render(static_cast<float*>(buf), n / kFrameBytes, p ? heardNs(*p, pos) : 0);
      source->holdChanges(true);
      if (pa_stream_write(stream, buf, n, nullptr, offset, PA_SEEK_RELATIVE) < 0) break;
      offset = 0;
      done += n / kFrameBytes;
    }
    source->holdChanges(false);
    return done;
  }

  void fill(std::size_t bytes, bool hold) noexcept {
    const std::uint64_t frames = bytes / kFrameBytes;
    if (frames == 0) return;
    Playhead p;
    const bool timed = playhead(p);
    if (timed && tuning.rewrites && p.heard > 0) {
      // A rewrite always starts past what is heard, so what is heard is the source's to
      // forget.
      source->commit(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(p.heard), source->renderPosition()));
    }
    renderOut(frames, 0, timed ? &p : nullptr, hold);
  }

  // Renders the mix again from `margin` frames past the playhead up to the end of what is
  // queued and writes it over the queued tail: the write index ends where it was. False when
  // nothing could be written over: the change is then the next top-up's to apply.
  bool rewrite(std::int64_t margin) noexcept {
    Playhead p;
    if (!playhead(p)) {
      lateChanges.fetch_add(1, std::memory_order_relaxed);
      placed(Placed::NoTiming, 0);
      return false;  // no timing yet: the change joins the queue's end
    }
    const std::uint64_t end = source->renderPosition();
    // Where the sink cannot take back what it has read, start past its read index.
    const std::int64_t from = (behindRead ? p.heard : p.read) + margin;
    if (from < 0 || static_cast<std::uint64_t>(from) >= end) {
      placed(Placed::PastTheQueue, static_cast<std::int64_t>(end) - p.heard);
      return false;
    }
    const std::uint64_t at = source->rewind(static_cast<std::uint64_t>(from));
    if (at >= end) {
      placed(Placed::NotRewound, static_cast<std::int64_t>(at) - from);
      return false;
    }
    const std::uint64_t frames = end - at;
    const std::uint64_t done =
        renderOut(frames, -static_cast<std::int64_t>(frames * kFrameBytes), &p);
    placed(done > 0 ? Placed::Rewritten : Placed::NotWritten,
           static_cast<std::int64_t>(at) - p.heard, &p);
    rewrites.fetch_add(1, std::memory_order_relaxed);
    rewrittenFrames.fetch_add(done, std::memory_order_relaxed);
    // The playhead is an estimate: a thread held off the CPU between it and the write lets
    // the sink play past the rewrite's start, and the change's first frames are the old mix.
    // The server answers in order, so its next report tells whether that happened.
    if (rewriteCheck < 0) {
      if (pa_operation* o = pa_stream_update_timing_info(stream, &Impl::onRewriteLanded, this)) {
        pa_operation_unref(o);
        rewriteCheck = static_cast<std::int64_t>(at);
      }
    } else {
      rewriteCheck = std::min(rewriteCheck, static_cast<std::int64_t>(at));
    }
    return done > 0;
  }

  // Heard at the server's answer is at least what was heard when the rewrite landed, so a
  // rewrite counted late may have been in time by a hair; one counted in time was.
  static void onRewriteLanded(pa_stream* s, int success, void* userdata) noexcept {
    Impl* im = self(userdata);
    if (s != im->stream || im->rewriteCheck < 0) return;
    const std::int64_t from = std::exchange(im->rewriteCheck, -1);
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    if (!success || !ti || ti->read_index_corrupt) return;
    const std::int64_t heard =
        ti->read_index / static_cast<std::int64_t>(kFrameBytes) -
        static_cast<std::int64_t>(ti->sink_usec * static_cast<pa_usec_t>(im->rate) / 1000000);
    if (heard > from) {
      im->lateRewrites.fetch_add(1, std::memory_order_relaxed);
      if (trace::on()) trace::mark("plate", trace::nowNs(), static_cast<long long>(heard - from));
    }
  }
};

PulseOutput::PulseOutput() : PulseOutput(Tuning{}) {}
PulseOutput::PulseOutput(const Tuning& tuning) : impl_(std::make_unique<Impl>(tuning)) {}
PulseOutput::~PulseOutput() { impl_->close(); }

bool PulseOutput::serverAnswers(std::chrono::milliseconds limit) noexcept {
  return askServer(limit, [](pa_context*) -> pa_operation* { return nullptr; });
}

bool PulseOutput::open(RenderSource& source, const OutputSettings& settings,
                       std::chrono::milliseconds wait) noexcept {
  impl_->close();
  return impl_->open(source, settings, wait);
}

void PulseOutput::close() noexcept { impl_->close(); }

void PulseOutput::setPaused(bool paused) noexcept {
  impl_->wantPaused.store(paused);
  impl_->wake();
}

void PulseOutput::poll() noexcept { impl_->deliverNotices(); }

void PulseOutput::changed() noexcept { impl_->wake(); }

void PulseOutput::setNotice(Notice notice) { impl_->notice = std::move(notice); }

bool PulseOutput::playing() const noexcept { return impl_->isPlaying.load(); }
int PulseOutput::bufferFrames() const noexcept {
  return impl_->isPlaying.load() ? impl_->requestFrames.load() : 0;
}
std::uint64_t PulseOutput::underruns() const noexcept { return impl_->underflows.load(); }
int PulseOutput::reopenCount() const noexcept { return impl_->reopens.load(); }
bool PulseOutput::usedDefaultDevice() const noexcept { return impl_->usedDefault.load(); }
bool PulseOutput::realtime() const noexcept { return impl_->isRealtime.load(); }

QStringList PulseOutput::devices() noexcept {
  QStringList names;
  askServer(milliseconds(2000), [&names](pa_context* c) {
    return pa_context_get_sink_info_list(
        c,
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
          if (eol == 0 && info && info->name)
            static_cast<QStringList*>(userdata)->append(QString::fromUtf8(info->name));
        },
        &names);
  });
  return names;
}

PulseOutput::Stats PulseOutput::stats() const noexcept {
  Stats s;
  s.rewrites = impl_->rewrites.load();
  s.rewrittenFrames = impl_->rewrittenFrames.load();
  s.lateChanges = impl_->lateChanges.load();
  s.lateRewrites = impl_->lateRewrites.load();
  s.queueFrames = impl_->queueFrames.load();
  s.behindReadIndex = impl_->sinkRewinds.load();
  return s;
}

}  // namespace vuvedid
