// The PulseAudio output on its own, before the mixing engine: a PulseOutput playing from a
// tiny source that holds a steady quiet bed (a few sines, below the recorder's onset
// threshold, so the stream never idles and a dropout shows) and starts a 150 ms 440 Hz tone
// at its render position when a message arrives on TOPIC. What it measures against
// bench_floor is the output alone: its queue, its rewrites, its thread.
//   bench_pulse_output PORT TOPIC [queue=MS] [request=MS] [margin=US] [burst=N] [refill=US]
//   [adjust=0|1]
//                      [rewrites=0|1] [voices=N] [tones=FILE] [ramp=0|1]
// Prints "ready" once the stream plays. On SIGTERM/SIGINT it closes the output and prints
// "underruns U rewrites R rewritten_ms F late L realtime 0|1 queue_ms Q behind_read 0|1
// cpu_s C" (C: its own user + system time);
// tones=FILE gets a line "tone <position> <heard ns>" per tone (the output's own estimate of
// when the tone's first frame is heard, CLOCK_MONOTONIC). ramp=1 plays a rising level (0.1 to
// 0.5) instead of the tone, so the first level heard says how many of its frames were lost.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QString>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/PulseOutput.h"
#include "pulse_stream.h"
#include "triggers.h"

namespace {

std::atomic<bool> gStop{false};
void onSignal(int) { gStop.store(true); }

vuvedid::PulseOutput* gOutput = nullptr;
void onTrigger() { gOutput->changed(); }

// The sound is a function of the position and the tones' start positions, so rendering a
// stretch again gives the same frames.
class ToneSource final : public vuvedid::RenderSource {
 public:
  ToneSource(int rate, int voices, bool ramp) : rate_(rate), voices_(voices), ramp_(ramp) {}

  void begin(bool) noexcept override {
    pos_ = committed_ = 0;
    starts_.fill(-1);
  }
  void end() noexcept override {}

  void render(float* out, std::size_t frames, std::int64_t heardNs) noexcept override {
    if (pendingTriggers().load() > 0) {
      pendingTriggers().fetch_sub(1);
      const auto at = static_cast<std::int64_t>(pos_);
      starts_[next_++ % starts_.size()] = at;
      const std::size_t n = logged_.load(std::memory_order_relaxed);
      if (n < log_.size()) {
        log_[n] = {at, heardNs};
        logged_.store(n + 1, std::memory_order_release);
      }
    }
    const double w = 2.0 * M_PI / rate_;
    const auto toneFrames = static_cast<std::int64_t>(rate_) * 150 / 1000;
    for (std::size_t i = 0; i < frames; ++i) {
      const auto p = static_cast<std::int64_t>(pos_ + i);
      double v = 0;
      // The bed: music and looping effects below the onset threshold (0.02), loud enough
      // that a millisecond of silence in it is a dropout.
      for (int k = 0; k < voices_; ++k)
        v += 0.015 / voices_ * std::sin(w * (110.0 + 55.0 * k) * static_cast<double>(p));
      for (const std::int64_t s : starts_)
        if (s >= 0 && p >= s && p < s + toneFrames)
          v += ramp_ ? 0.1 + 0.4 * static_cast<double>(p - s) / static_cast<double>(toneFrames)
                     : 0.5 * std::sin(w * 440.0 * static_cast<double>(p - s));
      out[2 * i] = out[2 * i + 1] = static_cast<float>(v);
    }
    pos_ += frames;
  }

  std::uint64_t renderPosition() const noexcept override { return pos_; }
  std::uint64_t rewind(std::uint64_t pos) noexcept override {
    pos_ = std::max(std::min(pos, pos_), committed_);
    return pos_;
  }
  void commit(std::uint64_t pos) noexcept override { committed_ = std::max(committed_, pos); }
  bool changePending() const noexcept override { return pendingTriggers().load() > 0; }

  void writeLog(const char* path) const {
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    const std::size_t n = logged_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i)
      std::fprintf(f, "tone %lld %lld\n", static_cast<long long>(log_[i].pos),
                   static_cast<long long>(log_[i].heardNs));
    std::fclose(f);
  }

 private:
  struct Entry {
    std::int64_t pos;
    std::int64_t heardNs;
  };
  const int rate_;
  const int voices_;
  const bool ramp_;
  std::uint64_t pos_ = 0;
  std::uint64_t committed_ = 0;
  std::array<std::int64_t, 4> starts_{};
  std::size_t next_ = 0;
  std::array<Entry, 20000> log_{};
  std::atomic<std::size_t> logged_{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_pulse_output PORT TOPIC [queue=MS] [request=MS] [margin=US] "
                 "[burst=N] [refill=US] [adjust=0|1] [rewrites=0|1] [voices=N] [tones=FILE]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  char* topic = argv[2];
  vuvedid::PulseOutput::Tuning tuning;
  int voices = 5;
  bool ramp = false;
  const char* tones = nullptr;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const auto eq = a.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = a.substr(0, eq);
    const char* value = argv[i] + eq + 1;
    if (key == "queue")
      tuning.queueMs = std::atoi(value);
    else if (key == "request")
      tuning.requestMs = std::atoi(value);
    else if (key == "margin")
      tuning.marginUs = std::atoi(value);
    else if (key == "burst")
      tuning.rewriteBurst = std::atoi(value);
    else if (key == "refill")
      tuning.rewriteRefillUs = std::atoi(value);
    else if (key == "adjust")
      tuning.adjustLatency = std::atoi(value) != 0;
    else if (key == "rewrites")
      tuning.rewrites = std::atoi(value) != 0;
    else if (key == "voices")
      voices = std::atoi(value);
    else if (key == "tones")
      tones = value;
    else if (key == "ramp")
      ramp = std::atoi(value) != 0;
  }

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  ToneSource source(kBenchRate, voices, ramp);
  vuvedid::PulseOutput output(tuning);
  gOutput = &output;
  output.setNotice([](const QString& line) {
    std::fprintf(stderr, "bench_pulse_output: %s\n", line.toUtf8().constData());
  });
  vuvedid::OutputSettings settings;
  settings.rate = kBenchRate;
  if (!output.open(source, settings, std::chrono::milliseconds(3000))) return 1;
  while (!output.playing() && !gStop.load()) {
    output.poll();
    usleep(10000);
  }
  triggerHook().store(&onTrigger);
  if (!subscribeTriggers("bench_pulse_output", port, topic)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  // Each underrun on stderr with its time since "ready", so a run shows when they came.
  const auto t0 = std::chrono::steady_clock::now();
  std::uint64_t seen = output.underruns();
  while (!gStop.load()) {
    output.poll();
    usleep(20000);
    if (output.underruns() != seen) {
      seen = output.underruns();
      std::fprintf(stderr, "bench_pulse_output: underrun %llu at %.2f s\n",
                   static_cast<unsigned long long>(seen),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  triggerHook().store(nullptr);
  const auto stats = output.stats();
  output.close();
  if (tones) source.writeLog(tones);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf(
      "underruns %llu rewrites %llu rewritten_ms %.0f late %llu realtime %d queue_ms %.1f "
      "behind_read %d cpu_s %.2f\n",
      static_cast<unsigned long long>(output.underruns()),
      static_cast<unsigned long long>(stats.rewrites), stats.rewrittenFrames * 1000.0 / kBenchRate,
      static_cast<unsigned long long>(stats.lateChanges), output.realtime() ? 1 : 0,
      stats.queueFrames * 1000.0 / kBenchRate, stats.behindReadIndex ? 1 : 0, cpu);
  return 0;
}
