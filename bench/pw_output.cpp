// The program's native PipeWire output (audio/PipeWireOutput) driven by a tone source of its
// own, with no engine behind it: what the output itself costs in underruns and latency at a
// given quantum.
//   bench_pw_output [--frames N] [--seconds S] [--device NAME] [--trigger PORT TOPIC]
//   bench_pw_output --wakeups S
// --wakeups measures the machine instead, with no sound server: a SCHED_FIFO thread at
// PipeWire's priority (88) sleeps to every whole millisecond for S seconds and counts how late
// it wakes. A real-time thread woken that late misses a cycle of that length whatever it runs.
// It prints "wakeups N late_ms_p50 A p99 B max C over_1.3ms D over_2.7ms E over_5.3ms F"
// (1.3, 2.7 and 5.3 ms: the cycles of 64, 128 and 256 frames at 48 kHz).
// Without --trigger it plays a steady 440 Hz tone for S seconds (default 60); with it, it plays
// silence and, like bench_floor_pw, starts a 150 ms tone in the first render after each
// message on TOPIC. Prints "ready" once the output plays, then at the end one line of
// key-value pairs:
//   frames (asked) quantum (frames per render) realtime cycles late skipped nobuffer underruns
//   node_errors (profiler samples in which PipeWire found our node unfinished, as pw-top
//   counts its ERR column) graph_xruns (the driver's own xrun count over the run)
//   lead_ms_min/p50/max (heardNs - the render's start, as the output reported it)
#include <pipewire/extensions/profiler.h>
#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <time.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/PipeWireOutput.h"
#include "triggers.h"

using namespace vuvedid;

namespace {

std::int64_t mono() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::atomic<bool> gStop{false};

// A steady tone, or silence with a 150 ms tone per trigger. Real-time safe: the leads go to a
// buffer reserved up front.
class Tone final : public RenderSource {
 public:
  Tone(int rate, bool triggered) : rate_(rate), triggered_(triggered) { leads_.resize(1 << 20); }
  void begin(bool) noexcept override { pos_ = 0; }
  void end() noexcept override {}
  void render(float* out, std::size_t frames, std::int64_t heardNs) noexcept override {
    if (heardNs != 0 && nLeads_ < leads_.size()) leads_[nLeads_++] = heardNs - mono();
    const std::size_t toneFrames = static_cast<std::size_t>(rate_) * 150 / 1000;
    if (triggered_ && toneAt_ >= toneFrames && pendingTriggers().load() > 0) {
      pendingTriggers().fetch_sub(1);
      toneAt_ = 0;  // the first frame of this render
    }
    for (std::size_t i = 0; i < frames; ++i) {
      float v = 0.0f;
      if (!triggered_ || toneAt_ < toneFrames) {
        v = 0.3f *
            static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(phase_) / rate_));
        phase_ = (phase_ + 1) % static_cast<std::uint64_t>(rate_);
        if (triggered_) ++toneAt_;
      }
      out[2 * i] = out[2 * i + 1] = v;
    }
    pos_ += frames;
  }
  std::uint64_t renderPosition() const noexcept override { return pos_; }
  std::uint64_t rewind(std::uint64_t) noexcept override { return pos_; }
  void commit(std::uint64_t) noexcept override {}
  bool changePending() const noexcept override { return false; }

  // After the output is closed.
  std::vector<std::int64_t> leads() const {
    return {leads_.begin(), leads_.begin() + static_cast<std::ptrdiff_t>(nLeads_)};
  }

 private:
  int rate_;
  bool triggered_;
  std::uint64_t pos_ = 0, phase_ = 0;
  std::size_t toneAt_ = ~std::size_t{0};
  std::vector<std::int64_t> leads_;
  std::size_t nLeads_ = 0;
};

// PipeWire's own view of the graph, through its profiler (as pw-top reads it): how often our
// node was not finished when the cycle was sampled, and the driver's xrun counter.
class Profiler {
 public:
  bool start() {
    loop_ = pw_thread_loop_new("profiler", nullptr);
    if (!loop_) return false;
    pw_thread_loop_lock(loop_);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_) pw_context_load_module(context_, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr);
    core_ = context_ ? pw_context_connect(context_, nullptr, 0) : nullptr;
    if (core_) {
      registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
      static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                      const spa_dict*) {
          auto& p = *static_cast<Profiler*>(data);
          if (std::strcmp(type, PW_TYPE_INTERFACE_Profiler) != 0 || p.profiler_) return;
          p.profiler_ = static_cast<pw_proxy*>(
              pw_registry_bind(p.registry_, id, type, PW_VERSION_PROFILER, 0));
          static const pw_profiler_events pe = [] {
            pw_profiler_events e2{};
            e2.version = PW_VERSION_PROFILER_EVENTS;
            e2.profile = [](void* d, const spa_pod* pod) { static_cast<Profiler*>(d)->on(pod); };
            return e2;
          }();
          if (p.profiler_) pw_proxy_add_object_listener(p.profiler_, &p.profilerHook_, &pe, &p);
        };
        return e;
      }();
      if (registry_) pw_registry_add_listener(registry_, &registryHook_, &events, this);
    }
    pw_thread_loop_unlock(loop_);
    if (!core_) return false;
    return pw_thread_loop_start(loop_) == 0;
  }
  void stop() {
    if (!loop_) return;
    pw_thread_loop_stop(loop_);
    if (profiler_) pw_proxy_destroy(profiler_);
    if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
  }
  void resetCounts() {
    pw_thread_loop_lock(loop_);
    nodeErrors_ = 0;
    firstXruns_ = -1;
    pw_thread_loop_unlock(loop_);
  }
  long long nodeErrors() {
    pw_thread_loop_lock(loop_);
    const long long n = nodeErrors_;
    pw_thread_loop_unlock(loop_);
    return n;
  }
  long long graphXruns() {
    pw_thread_loop_lock(loop_);
    const long long n = firstXruns_ < 0 ? -1 : lastXruns_ - firstXruns_;
    pw_thread_loop_unlock(loop_);
    return n;
  }
  long long samples() {
    pw_thread_loop_lock(loop_);
    const long long n = samples_;
    pw_thread_loop_unlock(loop_);
    return n;
  }

 private:
  void on(const spa_pod* pod) {
    if (!spa_pod_is_struct(pod)) return;
    const void* body = SPA_POD_BODY_CONST(pod);
    const std::uint32_t size = SPA_POD_BODY_SIZE(pod);
    for (auto* o = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, o);
         o = static_cast<const spa_pod*>(spa_pod_next(o))) {
      if (!spa_pod_is_object_type(o, SPA_TYPE_OBJECT_Profiler)) continue;
      const spa_pod_prop* p;
      SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(o), p) {
        if (p->key == SPA_PROFILER_info) {
          int64_t counter = 0;
          float l0 = 0, l1 = 0, l2 = 0;
          int xruns = 0;
          if (spa_pod_parse_struct(&p->value, SPA_POD_Long(&counter), SPA_POD_Float(&l0),
                                   SPA_POD_Float(&l1), SPA_POD_Float(&l2),
                                   SPA_POD_Int(&xruns)) >= 0) {
            if (firstXruns_ < 0) firstXruns_ = xruns;
            lastXruns_ = xruns;
          }
        } else if (p->key == SPA_PROFILER_followerBlock) {
          int id = 0, status = 0;
          const char* name = nullptr;
          int64_t prev = 0, signal = 0, awake = 0, finish = 0;
          spa_fraction latency{};
          if (spa_pod_parse_struct(&p->value, SPA_POD_Int(&id), SPA_POD_String(&name),
                                   SPA_POD_Long(&prev), SPA_POD_Long(&signal), SPA_POD_Long(&awake),
                                   SPA_POD_Long(&finish), SPA_POD_Int(&status),
                                   SPA_POD_Fraction(&latency)) >= 0 &&
              name && std::strcmp(name, "vuvedid") == 0) {
            ++samples_;
            if (status != 3) ++nodeErrors_;  // not FINISHED
          }
        }
      }
    }
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_proxy* profiler_ = nullptr;
  spa_hook registryHook_{}, profilerHook_{};
  long long nodeErrors_ = 0, samples_ = 0, firstXruns_ = -1, lastXruns_ = 0;
};

// The machine's own real-time wake-up lateness (see the head of the file).
int wakeups(double seconds) {
  std::vector<std::int64_t> late;
  late.reserve(static_cast<std::size_t>(seconds * 1000) + 16);
  bool rt = false;
  std::thread t([&] {
    sched_param p{};
    p.sched_priority = 88;
    rt = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const std::int64_t end = mono() + static_cast<std::int64_t>(seconds * 1e9);
    while (!gStop && mono() < end) {
      next.tv_nsec += 1000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      const std::int64_t due = static_cast<std::int64_t>(next.tv_sec) * 1000000000 + next.tv_nsec;
      late.push_back(mono() - due);
    }
  });
  t.join();
  std::sort(late.begin(), late.end());
  auto over = [&](std::int64_t ns) {
    return static_cast<long long>(late.end() - std::upper_bound(late.begin(), late.end(), ns));
  };
  auto at = [&](double q) {
    return late.empty()
               ? 0.0
               : static_cast<double>(late[static_cast<std::size_t>(q * (late.size() - 1))]) / 1e6;
  };
  std::printf(
      "realtime %d wakeups %zu late_ms_p50 %.3f late_ms_p99 %.3f late_ms_max %.3f over_1.3ms %lld "
      "over_2.7ms %lld over_5.3ms %lld\n",
      rt ? 1 : 0, late.size(), at(0.5), at(0.99), at(1.0), over(1333000), over(2667000),
      over(5333000));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 0;
  double seconds = 60;
  QString device;
  int port = 0;
  char* topic = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--device" && i + 1 < argc) {
      device = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--wakeups" && i + 1 < argc) {
      signal(SIGTERM, [](int) { gStop = true; });
      return wakeups(std::atof(argv[++i]));
    } else if (a == "--trigger" && i + 2 < argc) {
      port = std::atoi(argv[++i]);
      topic = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_pw_output [--frames N] [--seconds S] [--device NAME] "
                   "[--trigger PORT TOPIC] | --wakeups SECONDS\n");
      return 2;
    }
  }
  signal(SIGTERM, [](int) { gStop = true; });
  signal(SIGINT, [](int) { gStop = true; });
  if (topic && !subscribeTriggers("bench_pw_output", port, topic)) return 1;

  constexpr int kRate = 44100;
  Tone tone(kRate, topic != nullptr);
  PipeWireOutput out;
  out.setNotice([](const QString& line) {
    std::fprintf(stderr, "bench_pw_output: %s\n", line.toLocal8Bit().constData());
  });
  OutputSettings settings;
  settings.rate = kRate;
  settings.device = device;
  settings.bufferFrames = frames;
  if (!out.open(tone, settings, std::chrono::milliseconds(5000))) {
    std::fprintf(stderr, "bench_pw_output: the output cannot be used here\n");
    return 1;
  }
  for (int i = 0; i < 500 && !out.playing() && !gStop; ++i) {
    out.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Profiler profiler;
  const bool profiling = profiler.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first cycles settle
  const PipeWireOutput::Cycles c0 = out.cycles();
  const std::uint64_t u0 = out.underruns();
  if (profiling) profiler.resetCounts();
  std::printf("ready\n");
  std::fflush(stdout);

  const std::int64_t end = mono() + static_cast<std::int64_t>(seconds * 1e9);
  while (!gStop && mono() < end) {
    out.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const PipeWireOutput::Cycles c1 = out.cycles();
  const std::uint64_t u1 = out.underruns();
  const int quantum = out.bufferFrames();
  const bool rt = out.realtime();
  const long long nodeErrors = profiling ? profiler.nodeErrors() : -1;
  const long long graphXruns = profiling ? profiler.graphXruns() : -1;
  const long long samples = profiling ? profiler.samples() : -1;
  profiler.stop();
  out.close();

  std::vector<std::int64_t> leads = tone.leads();
  std::sort(leads.begin(), leads.end());
  auto ms = [&](double q) {
    if (leads.empty()) return 0.0;
    return static_cast<double>(leads[static_cast<std::size_t>(q * (leads.size() - 1))]) / 1e6;
  };
  std::printf(
      "frames %d quantum %d realtime %d cycles %llu late %llu skipped %llu nobuffer %llu "
      "underruns %llu node_errors %lld profiler_samples %lld graph_xruns %lld lead_ms_min %.2f "
      "lead_ms_p50 %.2f lead_ms_max %.2f\n",
      frames, quantum, rt ? 1 : 0, static_cast<unsigned long long>(c1.cycles - c0.cycles),
      static_cast<unsigned long long>(c1.late - c0.late),
      static_cast<unsigned long long>(c1.skipped - c0.skipped),
      static_cast<unsigned long long>(c1.noBuffer - c0.noBuffer),
      static_cast<unsigned long long>(u1 - u0), nodeErrors, samples, graphXruns, ms(0), ms(0.5),
      ms(1));
  return 0;
}
