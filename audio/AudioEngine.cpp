#include "audio/AudioEngine.h"

#include <SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QMap>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/Trace.h"
#include "audio/AudioDecoder.h"
#include "audio/Mixer.h"
#include "audio/Outputs.h"

namespace vuvedid {

namespace {

// Decoded frames kept ahead of each stream: long enough to ride out a busy disk or a slow
// decoder, short enough that a long file never sits in memory whole.
constexpr std::size_t kRingFrames = 32768;  // about 0.74 s at 44.1 kHz
// Decoded before a stream is handed out, so the first render after play has sound.
constexpr std::size_t kPrefillFrames = 8192;
// The decoding thread tops a ring up once this much room is free, and decodes at most
// kVisitFrames per visit so one stream cannot hold up the others.
constexpr std::size_t kRefillFrames = 4096;
constexpr std::size_t kVisitFrames = 16384;
constexpr std::size_t kTmpFrames = 4096;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
constexpr std::size_t kMaxPadFrames = 4 * kTmpFrames;
constexpr auto kIdleWait = std::chrono::milliseconds(10);
// The decoding thread's nice value (the process's own is 0).
constexpr int kWorkerNice = 10;
// How long Init waits for the output before it leaves the open to run on.
constexpr auto kInitOpenWait = std::chrono::milliseconds(2000);
// How far back an output that rewrites its queue on the server may ask the mixer to go.
constexpr double kRewriteHistorySeconds = 1.0;
// How often the outputs are looked at when routes are set (a poll costs next to nothing).
constexpr int kRouteWatchMs = 250;

using trace::nowNs;

bool traceFromEnv() noexcept {
  const char* v = std::getenv("VUVEDID_AUDIO_TRACE");
  return v && std::strcmp(v, "1") == 0;
}

// A copy that shares no data with `s`. A stream may be destroyed on the decoding thread;
// its strings then share no reference count with strings the GUI thread holds (Qt's counts
// are atomic, but a count dropped inside Qt's own code is invisible to the thread
// sanitizer, which then reports the release as a race).
QString unshared(const QString& s) { return QString(s.constData(), s.size()); }

struct Stream {
  enum class State { Fresh, Playing, Paused, Stopped };

  Stream(const QString& p, std::unique_ptr<AudioDecoder> d)
      : path(unshared(p)),
        dec(std::move(d)),
        frames(dec->frames()),
        lengthFinal(dec->lengthExact()) {}
  ~Stream() {
    if (cvt) SDL_FreeAudioStream(cvt);
  }

  // Producer side (the decoding thread, or the GUI thread before the stream is shared or
  // while it holds produceMutex). Returns frames added to the current voice.
  std::size_t produce(std::size_t budget) noexcept {
    Voice& v = *voice;
    FrameRing& ring = v.ring;
    std::size_t wrote = 0;
    while (wrote < budget && !v.sourceDone.load(std::memory_order_relaxed)) {
      const std::size_t space = ring.space();
      if (space == 0) break;
      if (cvt) {
        if (decoderDone && outFrames >= targetFrames) {
          v.sourceDone.store(true, std::memory_order_release);
          break;
        }
        const int avail = SDL_AudioStreamAvailable(cvt);
        if (avail >= static_cast<int>(kFrameBytes)) {
          std::size_t n =
              std::min({static_cast<std::size_t>(avail) / kFrameBytes, space, kTmpFrames});
          if (decoderDone) n = std::min<std::size_t>(n, targetFrames - outFrames);
          const int got = SDL_AudioStreamGet(cvt, tmp.get(), static_cast<int>(n * kFrameBytes));
          if (got <= 0) {
            v.sourceDone.store(true, std::memory_order_release);
            break;
          }
          outFrames += static_cast<std::size_t>(got) / kFrameBytes;
          wrote += ring.write(tmp.get(), static_cast<std::size_t>(got) / kFrameBytes);
          continue;
        }
        if (decoderDone) {
          // SDL's resampler keeps its last few hundred frames back even when flushed:
          // push silence after the end until the exact converted length has come out.
          if (padFrames >= kMaxPadFrames) {
            v.sourceDone.store(true, std::memory_order_release);
            break;
          }
          std::memset(tmp.get(), 0, kTmpFrames * kFrameBytes);
          SDL_AudioStreamPut(cvt, tmp.get(), static_cast<int>(kTmpFrames * kFrameBytes));
          padFrames += kTmpFrames;
          continue;
        }
        const std::size_t got = dec->readStereo(tmp.get(), kTmpFrames);
        if (got == 0 ||
            SDL_AudioStreamPut(cvt, tmp.get(), static_cast<int>(got * kFrameBytes)) != 0) {
          decoderDone = true;
          const auto rate = static_cast<std::uint64_t>(dec->rate());
          targetFrames = static_cast<std::size_t>((inFrames * outRate + rate / 2) / rate);
          continue;
        }
        inFrames += got;
      } else {
        const std::size_t got = dec->readStereo(tmp.get(), std::min(space, kTmpFrames));
        if (got == 0) {
          v.sourceDone.store(true, std::memory_order_release);
          break;
        }
        wrote += ring.write(tmp.get(), got);
      }
    }
    return wrote;
  }

  // Back to the first frame, into a new voice; produceMutex held.
  bool restartDecoding(std::shared_ptr<Voice> next) noexcept {
    voice = std::move(next);
    decoderDone = false;
    inFrames = outFrames = targetFrames = padFrames = 0;
    if (cvt) SDL_AudioStreamClear(cvt);
    return dec->rewind();
  }

  HSTREAM id = 0;
  const QString path;
  std::unique_ptr<AudioDecoder> dec;
  SDL_AudioStream* cvt = nullptr;  // null when the file already has the output rate
  std::unique_ptr<float[]> tmp;
  std::mutex produceMutex;
  // The current play. Replaced (under produceMutex) only by the GUI thread, which may read it
  // without the lock; the decoding thread reads it under the lock.
  std::shared_ptr<Voice> voice;
  // Producer only: the resampler's bookkeeping for an exact converted length.
  bool decoderDone = false;
  std::uint64_t outRate = 44100;
  std::uint64_t inFrames = 0;
  std::size_t outFrames = 0;
  std::size_t targetFrames = 0;
  std::size_t padFrames = 0;
  std::atomic<bool> freed{false};
  std::atomic<std::int64_t> playNs{0};
  std::atomic<bool> soundMarked{false};  // trace: the first sound of this play is noted

  // The length in frames at the file's rate: the decoder's estimate until the length scan
  // (the scanning thread) stores the exact one and sets lengthFinal.
  std::atomic<std::int64_t> frames;
  std::atomic<bool> lengthFinal;
  bool scanQueued = false;  // GUI thread only

  State state = State::Fresh;  // GUI thread only
  int out = 0;                 // GUI thread only: the output its next play sounds on
  int voiceOut = -1;           // GUI thread only: the output whose mixer holds the voice
};

}  // namespace

struct AudioEngine::Impl {
  bool open = false;  // from a successful Init to Free
  int freq = 44100;
  bool trace = false;
  bool outputStopped = false;
  QString outputKindSetting;
  QString outputKind;
  OutputSettings outputSettings;
  AudioOutput::Notice notice;
  // The outputs, each with the mixer it pulls from: the room's own first, then one per sink
  // the routes name.
  struct Out {
    QString sink;  // empty: the room's own output
    std::unique_ptr<Mixer> mixer;
    std::unique_ptr<AudioOutput> output;
  };
  std::vector<Out> outs;
  QMap<QString, QString> routes;  // role -> sink, as the settings name them
  char outputMarked[160] = {};    // the last "output" trace mark's text (GUI thread)
  // With routes, the outputs are looked at on a timer of their own as well: a routed sink
  // that goes or comes while only an effect plays would otherwise be noted (its line
  // written) only at the next command, since only the music's tick polls. GUI thread.
  std::unique_ptr<QTimer> routeWatch;
  DuckCue cue;

  std::unordered_map<HSTREAM, std::shared_ptr<Stream>> streams;  // GUI thread only
  HSTREAM nextId = 1;
  std::uint64_t nextVoiceId = 1;

  std::thread worker;
  std::mutex workMutex;
  std::condition_variable workCv;
  bool quit = false;                          // under workMutex
  bool wake = false;                          // under workMutex
  std::vector<std::shared_ptr<Stream>> work;  // under workMutex
  EndHandler endHandler;                      // under workMutex
  // Ends of voices stopped, freed or played again before this thread reported them.
  std::vector<std::pair<HSTREAM, std::int64_t>> lateEnds;  // under workMutex
  bool endHandlerSet = false;                              // GUI thread only

  // Exact lengths are measured on a thread of their own: a scan reads the whole file (a
  // second or more for a long one on a slow disk), which neither the GUI thread nor the
  // decoding thread, whose rings must stay full, can spend.
  std::thread scanner;
  std::mutex scanMutex;
  std::condition_variable scanCv;
  bool scanQuit = false;                       // under scanMutex
  std::vector<std::shared_ptr<Stream>> scans;  // under scanMutex, oldest first
  std::atomic<bool> scanStop{false};           // Free: end the running scan early

  Stream* find(HSTREAM h) const noexcept {
    if (h == 0) return nullptr;
    const auto it = streams.find(h);
    return it == streams.end() ? nullptr : it->second.get();
  }

  HSTREAM allocateId() noexcept {
    // Ids only grow (skipping 0 on wrap-around), so a freed handle stays dead for a
    // long time instead of naming somebody else's new stream.
    for (;;) {
      const HSTREAM id = nextId++;
      if (nextId == 0) nextId = 1;
      if (id != 0 && streams.find(id) == streams.end()) return id;
    }
  }

  std::shared_ptr<Voice> newVoice() { return std::make_shared<Voice>(nextVoiceId++, kRingFrames); }

  void tell(const QString& line) noexcept {
    if (!notice) return;
    try {
      notice(line);
    } catch (...) {
    }
  }

  // Called from the players' per-tick calls: cheap unless an output has news.
  void checkOutput() noexcept {
    if (!open) return;
    for (Out& o : outs) {
      o.output->poll();
      o.mixer->sweep();
    }
    if (trace::on()) markOutput();
  }

  // Benchmarks: an "output" trace mark whenever the room's own output's account changes (which
  // one plays, its buffer, the underruns it counted, reopens, a real-time thread), so that a
  // run shows what a room chose and what it went through. GUI thread.
  void markOutput() noexcept {
    if (outs.empty()) return;
    const AudioOutput& output = *outs.front().output;
    char text[sizeof outputMarked];
    const int len = std::snprintf(text, sizeof text,
                                  "%s playing=%d buffer=%d underruns=%llu reopened=%d realtime=%d",
                                  output.kind(), output.playing() ? 1 : 0, output.bufferFrames(),
                                  static_cast<unsigned long long>(output.underruns()),
                                  output.reopenCount(), output.realtime() ? 1 : 0);
    if (len <= 0 || std::strcmp(text, outputMarked) == 0) return;
    std::memcpy(outputMarked, text, sizeof text);
    trace::mark("output", nowNs(), static_cast<long long>(output.underruns()), text);
  }

  // The output `out` is to hear about a change now (an output that queues far ahead
  // rewrites).
  void changed(int out) noexcept {
    if (out >= 0 && out < static_cast<int>(outs.size())) outs[out].output->changed();
  }

  // The output a role sounds on: its route, else (an effect's folder without one) the
  // effects' route, else the room's own output.
  int outFor(const QString& role) const noexcept {
    if (routes.isEmpty()) return 0;
    QString sink = routes.value(role);
    if (sink.isEmpty() && role != QLatin1String("music"))
      sink = routes.value(QStringLiteral("signals"));
    for (std::size_t i = 1; i < outs.size() && !sink.isEmpty(); ++i)
      if (outs[i].sink == sink) return static_cast<int>(i);
    return 0;
  }

  void notifyWorker() noexcept {
    {
      std::lock_guard<std::mutex> lk(workMutex);
      wake = true;
    }
    workCv.notify_one();
  }

  // Stops, pauses or frees the stream's sound (fading) and forgets its end unless that end
  // came first.
  void cutSound(Stream& s, bool remove) noexcept {
    Voice& v = *s.voice;
    keepUnreportedEnd(s.id, v);
    v.endWatch.store(false, std::memory_order_relaxed);
    if (s.voiceOut < 0) return;
    Mixer& m = *outs[s.voiceOut].mixer;
    if (remove)
      m.remove(v);
    else
      m.silence(v);
    changed(s.voiceOut);
  }

  void workerLoop() noexcept {
    std::vector<std::shared_ptr<Stream>> local;
    EndHandler handler;
    std::vector<std::pair<HSTREAM, std::int64_t>> ends;
    // Decoding runs ahead by most of a second: it is the one job here that can wait, so it
    // yields the cores to the mixer and the GUI thread, whose delays are heard.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
    std::unique_lock<std::mutex> lk(workMutex);
    while (!quit) {
      try {
        local = work;
        handler = endHandler;
        ends.swap(lateEnds);
      } catch (...) {
        local.clear();
        handler = nullptr;
      }
      wake = false;
      lk.unlock();
      bool busy = false;
      bool watching = false;  // a watched voice still sounds
      bool pending = false;   // a voice still has frames to decode
      for (const auto& s : local) {
        if (s->freed.load(std::memory_order_relaxed)) continue;
        std::shared_ptr<Voice> v;
        {
          std::lock_guard<std::mutex> pl(s->produceMutex);
          v = s->voice;
          if (!v->sourceDone.load(std::memory_order_acquire)) {
            pending = true;
            if (v->ring.space() >= kRefillFrames && s->produce(kVisitFrames) > 0) busy = true;
          }
        }
        if (trace) {
          const std::int64_t at = v->firstSoundNs.load(std::memory_order_relaxed);
          if (at != 0 && trace::on() && !s->soundMarked.exchange(true, std::memory_order_relaxed))
            trace::mark("sound", at, static_cast<long long>(s->id));
        }
        if (!handler || !v->endWatch.load(std::memory_order_relaxed)) continue;
        if (!v->ended.load(std::memory_order_acquire)) {
          watching = true;
        } else if (v->endWatch.exchange(false, std::memory_order_relaxed)) {
          try {
            ends.emplace_back(s->id, v->endNs.load(std::memory_order_relaxed));
          } catch (...) {
          }
        }
      }
      local.clear();  // a freed stream is destroyed here, outside every lock
      if (handler)
        for (const auto& [id, at] : ends) handler(id, at);
      ends.clear();
      lk.lock();
      // Nothing left to decode: sleep until a stream is created or played (both wake this
      // thread) instead of polling, so an idle program costs no wake-ups here. A stream
      // whose end is awaited is looked at every kIdleWait.
      if (!busy && !quit && !wake) {
        if (pending || watching)
          workCv.wait_for(lk, kIdleWait);
        else
          workCv.wait(lk);
      }
    }
  }

  // A voice that played to its end is about to be stopped, freed or played again before
  // the decoding thread has reported that end (it looks every kIdleWait): the end is handed
  // over now, or it would be lost with the watch (a track replaced the moment it ended, a
  // slot given its next effect). GUI thread.
  void keepUnreportedEnd(HSTREAM id, Voice& v) noexcept {
    if (!v.ended.load(std::memory_order_acquire) ||
        !v.endWatch.exchange(false, std::memory_order_relaxed))
      return;
    try {
      std::lock_guard<std::mutex> lk(workMutex);
      lateEnds.emplace_back(id, v.endNs.load(std::memory_order_relaxed));
      wake = true;
    } catch (...) {
      return;
    }
    workCv.notify_one();
  }

  // Streams are only measured once somebody asks for their length (the music's countdown);
  // effects are never asked, so they cost no scan.
  void requestScan(Stream& s) noexcept {
    if (s.scanQueued || s.lengthFinal.load(std::memory_order_acquire)) return;
    const auto it = streams.find(s.id);
    if (it == streams.end()) return;
    try {
      {
        std::lock_guard<std::mutex> lk(scanMutex);
        scans.push_back(it->second);
      }
      s.scanQueued = true;
      scanCv.notify_one();
    } catch (...) {
    }
  }

  void scanLoop() noexcept {
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
    std::unique_lock<std::mutex> lk(scanMutex);
    for (;;) {
      scanCv.wait(lk, [this] { return scanQuit || !scans.empty(); });
      if (scanQuit) return;
      std::shared_ptr<Stream> s = std::move(scans.front());
      scans.erase(scans.begin());
      lk.unlock();
      if (!s->freed.load(std::memory_order_relaxed)) {
        const Stream* raw = s.get();
        const std::int64_t exact = AudioDecoder::exactFrames(s->path, [this, raw] {
          return raw->freed.load(std::memory_order_relaxed) ||
                 scanStop.load(std::memory_order_relaxed);
        });
        // A file that cannot be measured after all keeps its estimate: nothing better is
        // coming, and the countdown must not wait for ever.
        if (exact > 0) s->frames.store(exact, std::memory_order_relaxed);
        s->lengthFinal.store(true, std::memory_order_release);
      }
      s.reset();  // a freed stream is destroyed here, outside the lock
      lk.lock();
    }
  }

  void stopWorker() noexcept {
    if (!worker.joinable()) return;
    {
      std::lock_guard<std::mutex> lk(workMutex);
      quit = true;
    }
    workCv.notify_one();
    worker.join();
  }

  void stopScanner() noexcept {
    if (!scanner.joinable()) return;
    scanStop.store(true, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lk(scanMutex);
      scanQuit = true;
    }
    scanCv.notify_one();
    scanner.join();
    scans.clear();
  }

  // The first output of the candidates that can be used here; false when none.
  bool openMain(int device) noexcept {
    OutputSettings settings = outputSettings;
    settings.rate = freq;
    settings.deviceIndex = device;
    QStringList kinds;
    try {
      kinds =
          device >= 1 ? QStringList{QStringLiteral("sdl")} : outputCandidates(outputKindSetting);
    } catch (...) {
      return false;
    }
    for (const QString& kind : kinds) {
      if (openOut(kind, QString(), settings)) {
        outputKind = kind;
        return true;
      }
    }
    return false;
  }

  // Every sink the routes name gets a stream of its own, through the same kind of output as
  // the room's own. One that cannot even start leaves its streams on the room's own output.
  void openRoutes() noexcept {
    QStringList sinks;
    for (const QString& sink : routes)
      if (!sink.isEmpty() && sink != outputSettings.device && !sinks.contains(sink)) sinks << sink;
    // A server that kept the room's own output waiting will keep the routes waiting too: they
    // start by themselves once it answers, and Init does not wait two seconds more for each.
    const auto wait = outs.front().output->playing() ? kInitOpenWait : std::chrono::milliseconds(0);
    for (const QString& sink : sinks) {
      if (static_cast<int>(outs.size()) >= DuckCue::kMaxMixers) break;
      OutputSettings settings = outputSettings;
      settings.rate = freq;
      settings.device = sink;
      // A route's speaker is often one that comes and goes (a prop on USB, a remap the server
      // loads late): its sounds wait on the default output for it.
      settings.followDevice = true;
      openOut(outputKind, sink, settings, wait);
    }
  }

  bool openOut(const QString& kind, const QString& sink, const OutputSettings& settings,
               std::chrono::milliseconds wait = kInitOpenWait) noexcept {
    Out o;
    try {
      o.output = makeOutput(kind);
      if (!o.output) return false;
      o.sink = sink;
      o.mixer = std::make_unique<Mixer>(freq, cue, static_cast<int>(outs.size()));
      o.mixer->setTrace(trace);
      o.mixer->setHistory(o.output->kind() == QLatin1String("pulse")
                              ? static_cast<std::size_t>(kRewriteHistorySeconds * freq)
                              : 0);
      outs.reserve(outs.size() + 1);
    } catch (...) {
      return false;
    }
    o.output->setNotice([this](const QString& line) { tell(line); });
    if (!o.output->open(*o.mixer, settings, wait)) return false;
    outs.push_back(std::move(o));
    return true;
  }

  void closeOutputs() noexcept {
    for (Out& o : outs) o.output->close();  // nothing renders from here on
    outs.clear();
  }
};

AudioEngine::AudioEngine() : impl_(std::make_unique<Impl>()) {}

AudioEngine::~AudioEngine() { Free(); }

std::uint32_t AudioEngine::GetVersion() noexcept { return kAudioInterfaceVersion; }

bool AudioEngine::Init(int device, int freq) noexcept {
  Impl& im = *impl_;
  if (im.open) return true;  // already open: the output is ready
  if (freq <= 0 || freq > 384000 || (device != -1 && device < 1)) return false;
  im.freq = freq;
  im.trace = traceFromEnv();
  im.outputStopped = false;
  try {
    im.quit = false;
    im.scanQuit = false;
    im.scanStop.store(false, std::memory_order_relaxed);
    im.worker = std::thread([&im] { im.workerLoop(); });
    im.scanner = std::thread([&im] { im.scanLoop(); });
  } catch (...) {
    im.stopWorker();
    im.stopScanner();
    return false;
  }
  if (!im.openMain(device)) {
    im.stopWorker();
    im.stopScanner();
    return false;
  }
  im.openRoutes();
  if (im.outs.size() > 1) {
    try {
      im.routeWatch = std::make_unique<QTimer>();
      im.routeWatch->setInterval(kRouteWatchMs);
      QObject::connect(im.routeWatch.get(), &QTimer::timeout, [&im] { im.checkOutput(); });
      im.routeWatch->start();
    } catch (...) {
      im.routeWatch.reset();  // the players' ticks still poll
    }
  }
  im.open = true;
  im.outputMarked[0] = '\0';
  if (trace::on()) im.markOutput();
  return true;
}

HSTREAM AudioEngine::StreamCreateFile(const QString& path) noexcept {
  Impl& im = *impl_;
  if (!im.open) return 0;
  im.checkOutput();
  if (im.trace && trace::on()) trace::mark("create", trace::nowNs());
  try {
    auto dec = AudioDecoder::open(path);
    if (!dec) return 0;
    const int rate = dec->rate();
    auto s = std::make_shared<Stream>(path, std::move(dec));
    s->tmp = std::make_unique<float[]>(kTmpFrames * 2);
    s->outRate = static_cast<std::uint64_t>(im.freq);
    s->voice = im.newVoice();
    if (rate != im.freq) {
      s->cvt = SDL_NewAudioStream(AUDIO_F32SYS, 2, rate, AUDIO_F32SYS, 2, im.freq);
      if (!s->cvt) return 0;
    }
    // Not shared with anybody yet: decode the first block here, which also proves that
    // the file yields sound.
    s->produce(kPrefillFrames);
    if (s->voice->ring.available() == 0) return 0;
    s->id = im.allocateId();
    im.streams.emplace(s->id, s);
    {
      std::lock_guard<std::mutex> lk(im.workMutex);
      im.work.push_back(s);
      im.wake = true;
    }
    im.workCv.notify_one();
    if (im.trace && trace::on())
      trace::mark("created", trace::nowNs(), static_cast<long long>(s->id));
    return s->id;
  } catch (...) {
    return 0;
  }
}

bool AudioEngine::ChannelPlay(HSTREAM h, bool restart) noexcept {
  Impl& im = *impl_;
  Stream* s = im.find(h);
  if (!s) return false;
  try {
    const bool rewind = restart || s->voice->ended.load(std::memory_order_acquire);
    if (s->state != Stream::State::Playing || rewind) {
      if (rewind) {
        // A new play of the file: the old one fades out on its own voice.
        std::shared_ptr<Voice> next = im.newVoice();
        std::shared_ptr<Voice> old = s->voice;
        im.cutSound(*s, true);
        next->volume.store(old->volume.load(std::memory_order_relaxed), std::memory_order_relaxed);
        next->ducked.store(old->ducked.load(std::memory_order_relaxed), std::memory_order_relaxed);
        s->voiceOut = -1;
        std::lock_guard<std::mutex> pl(s->produceMutex);
        if (!s->restartDecoding(std::move(next))) {
          s->state = Stream::State::Stopped;
          return false;
        }
        s->produce(kPrefillFrames);
      }
      Voice& v = *s->voice;
      if (s->voiceOut < 0) {
        const int out = s->out < static_cast<int>(im.outs.size()) ? s->out : 0;
        if (!im.outs[out].mixer->add(s->voice)) return false;  // every place is taken
        s->voiceOut = out;
      }
      Mixer& mixer = *im.outs[s->voiceOut].mixer;
      v.firstSoundNs.store(0, std::memory_order_relaxed);
      s->soundMarked.store(false, std::memory_order_relaxed);
      s->playNs.store(im.trace ? nowNs() : 0, std::memory_order_relaxed);
      if (im.trace && trace::on())
        trace::mark("play", s->playNs.load(std::memory_order_relaxed), static_cast<long long>(h));
      v.endWatch.store(im.endHandlerSet, std::memory_order_relaxed);
      mixer.play(v);
      s->state = Stream::State::Playing;
      im.notifyWorker();
      im.changed(s->voiceOut);
    }
    if (im.outputStopped) {
      for (Impl::Out& o : im.outs) o.output->setPaused(false);
      im.outputStopped = false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool AudioEngine::ChannelPause(HSTREAM h) noexcept {
  Impl& im = *impl_;
  Stream* s = im.find(h);
  if (!s || s->state != Stream::State::Playing || s->voice->ended.load(std::memory_order_acquire))
    return false;
  im.cutSound(*s, false);
  s->state = Stream::State::Paused;
  return true;
}

bool AudioEngine::ChannelStop(HSTREAM h) noexcept {
  Impl& im = *impl_;
  Stream* s = im.find(h);
  if (!s) return false;
  im.cutSound(*s, false);
  s->state = Stream::State::Stopped;
  return true;
}

bool AudioEngine::StreamFree(HSTREAM h) noexcept {
  Impl& im = *impl_;
  const auto it = h == 0 ? im.streams.end() : im.streams.find(h);
  if (it == im.streams.end()) return false;
  std::shared_ptr<Stream> s = std::move(it->second);
  im.streams.erase(it);
  im.cutSound(*s, true);
  s->freed.store(true, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lk(im.workMutex);
    im.work.erase(std::remove(im.work.begin(), im.work.end(), s), im.work.end());
  }
  return true;  // the last reference (here or on the decoding thread) releases the file
}

bool AudioEngine::ChannelSetVolume(HSTREAM h, float volume) noexcept {
  Impl& im = *impl_;
  Stream* s = im.find(h);
  if (!s || !std::isfinite(volume)) return false;
  s->voice->volume.store(std::max(volume, 0.0f), std::memory_order_relaxed);
  if (s->state == Stream::State::Playing && s->voiceOut >= 0) {
    im.outs[s->voiceOut].mixer->touch();
    im.changed(s->voiceOut);
  }
  return true;
}

std::uint64_t AudioEngine::ChannelGetLength(HSTREAM h) noexcept {
  Stream* s = impl_->find(h);
  if (!s) return ~std::uint64_t{0};
  impl_->requestScan(*s);
  return static_cast<std::uint64_t>(s->frames.load(std::memory_order_relaxed)) *
         static_cast<std::uint64_t>(s->dec->channels()) * 2u;
}

bool AudioEngine::ChannelLengthFinal(HSTREAM h) noexcept {
  Stream* s = impl_->find(h);
  if (!s) return true;
  impl_->requestScan(*s);
  return s->lengthFinal.load(std::memory_order_acquire);
}

double AudioEngine::ChannelBytes2Seconds(HSTREAM h, std::uint64_t bytes) noexcept {
  const Stream* s = impl_->find(h);
  if (!s) return -1;
  return static_cast<double>(bytes) /
         (static_cast<double>(s->dec->rate()) * s->dec->channels() * 2.0);
}

int AudioEngine::ChannelIsActive(HSTREAM h) noexcept {
  impl_->checkOutput();
  const Stream* s = impl_->find(h);
  if (!s) return ACTIVE_STOPPED;
  switch (s->state) {
    case Stream::State::Paused:
      return ACTIVE_PAUSED;
    case Stream::State::Playing:
      if (s->voice->ended.load(std::memory_order_acquire)) return ACTIVE_STOPPED;
      return s->voice->stalled.load(std::memory_order_relaxed) ? ACTIVE_STALLED : ACTIVE_PLAYING;
    default:
      return ACTIVE_STOPPED;
  }
}

QString AudioEngine::ChannelGetFileName(HSTREAM h) noexcept {
  const Stream* s = impl_->find(h);
  return s ? unshared(s->path) : QString();
}

bool AudioEngine::Stop() noexcept {
  Impl& im = *impl_;
  if (!im.open) return false;
  for (Impl::Out& o : im.outs) o.output->setPaused(true);
  im.outputStopped = true;
  // Silent at once: no fade is heard when the output plays again.
  for (auto& [id, s] : im.streams) {
    if (s->voiceOut >= 0) im.outs[s->voiceOut].mixer->silence(*s->voice, true);
    if (s->state == Stream::State::Playing) s->state = Stream::State::Stopped;
  }
  for (Impl::Out& o : im.outs) o.mixer->dropTails();
  return true;
}

bool AudioEngine::Free() noexcept {
  Impl& im = *impl_;
  if (!im.open) return false;
  im.notice = nullptr;
  im.routeWatch.reset();
  for (Impl::Out& o : im.outs) o.output->close();  // nothing renders from here on
  im.outputKind.clear();
  im.open = false;
  im.stopWorker();
  im.stopScanner();
  im.work.clear();
  im.streams.clear();
  im.outs.clear();
  return true;
}

void AudioEngine::setDucking(int percent) noexcept {
  Impl& im = *impl_;
  im.cue.percent.store(percent >= 0 && percent <= 100 ? percent : -1, std::memory_order_relaxed);
}

// Any thread (the speech library's): the mixer sees it at its next block.
void AudioEngine::setSpeechSounding(bool sounding) noexcept {
  impl_->cue.speech.store(sounding, std::memory_order_relaxed);
}

bool AudioEngine::speechSounding() const noexcept {
  return impl_->cue.speech.load(std::memory_order_relaxed);
}

void AudioEngine::SetEndHandler(EndHandler handler) noexcept {
  Impl& im = *impl_;
  im.endHandlerSet = static_cast<bool>(handler);
  std::lock_guard<std::mutex> lk(im.workMutex);
  im.endHandler = std::move(handler);
}

void AudioEngine::ChannelSetDucked(HSTREAM h, bool ducked) noexcept {
  Impl& im = *impl_;
  Stream* s = im.find(h);
  if (!s) return;
  s->voice->ducked.store(ducked, std::memory_order_relaxed);
  if (s->state == Stream::State::Playing && s->voiceOut >= 0) {
    im.outs[s->voiceOut].mixer->touch();
    im.changed(s->voiceOut);
  }
}

void AudioEngine::setOutputKind(const QString& kind) { impl_->outputKindSetting = kind.trimmed(); }

void AudioEngine::setOutputSettings(const OutputSettings& settings) {
  impl_->outputSettings = settings;
}

void AudioEngine::setNotice(AudioOutput::Notice notice) { impl_->notice = std::move(notice); }

const AudioOutput* AudioEngine::output(int index) const noexcept {
  const auto& outs = impl_->outs;
  return index >= 0 && index < static_cast<int>(outs.size()) ? outs[index].output.get() : nullptr;
}

int AudioEngine::outputCount() const noexcept { return static_cast<int>(impl_->outs.size()); }

QString AudioEngine::outputKind() const { return impl_->outputKind; }

int AudioEngine::bufferFrames() const noexcept {
  const AudioOutput* o = output();
  return o ? o->bufferFrames() : 0;
}

bool AudioEngine::usedDefaultOutput() const noexcept {
  const AudioOutput* o = output();
  return o && o->usedDefaultDevice();
}

int AudioEngine::reopenCount() const noexcept {
  const AudioOutput* o = output();
  return o ? o->reopenCount() : 0;
}

bool AudioEngine::mixerRealtime() const noexcept {
  const AudioOutput* o = output();
  return o && o->realtime();
}

std::uint64_t AudioEngine::underruns() const noexcept {
  std::uint64_t n = 0;
  for (const Impl::Out& o : impl_->outs) n += o.output->underruns();
  return n;
}

void AudioEngine::setRoutes(const QMap<QString, QString>& routes) { impl_->routes = routes; }

void AudioEngine::ChannelSetRoute(HSTREAM h, const QString& role) noexcept {
  Impl& im = *impl_;
  Stream* s = im.find(h);
  if (!s) return;
  try {
    s->out = im.outFor(role);
  } catch (...) {
  }
}

QString AudioEngine::ChannelGetOutput(HSTREAM h) noexcept {
  Impl& im = *impl_;
  const Stream* s = im.find(h);
  if (!s || !im.open) return QString();
  const int out = s->voiceOut >= 0 ? s->voiceOut : s->out;
  if (out <= 0 || out >= static_cast<int>(im.outs.size())) return QString();
  const Impl::Out& o = im.outs[out];
  return o.output->usedDefaultDevice() ? QString() : unshared(o.sink);
}

bool AudioEngine::traceEnabled() const noexcept { return impl_->trace; }

std::int64_t AudioEngine::playCalledNs(HSTREAM h) const noexcept {
  const Stream* s = impl_->find(h);
  return s ? s->playNs.load(std::memory_order_relaxed) : 0;
}

std::int64_t AudioEngine::firstSoundNs(HSTREAM h) const noexcept {
  const Stream* s = impl_->find(h);
  return s ? s->voice->firstSoundNs.load(std::memory_order_relaxed) : 0;
}

QStringList AudioEngine::listDevices() {
  QStringList lines;
  for (const QString& kind :
       {QStringLiteral("pipewire"), QStringLiteral("pulse"), QStringLiteral("sdl")}) {
    std::unique_ptr<AudioOutput> out = makeOutput(kind);
    if (!out) continue;
    for (const QString& name : out->devices()) lines << kind + QStringLiteral(": ") + name;
  }
  return lines;
}

}  // namespace vuvedid
