#include "audio/SdlOutput.h"

#include <SDL.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "app/Trace.h"

namespace vuvedid {

namespace {

using trace::nowNs;

bool validBufferFrames(long n) noexcept { return n >= 64 && n <= 16384; }

// 0 when the variable is unset or no valid frame count.
int bufferFramesFromEnv() noexcept {
  const char* v = std::getenv("VUVEDID_AUDIO_BUFFER");
  if (!v || !*v) return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0' || !validBufferFrames(n)) return 0;
  return static_cast<int>(n);
}

// SDL's pulseaudio driver asks the server to keep exactly one device buffer queued, so a
// small buffer leaves no margin: every mixer wake-up that comes a little late is heard as a
// dropout. The server is asked to keep at least this much queued instead; a small buffer then
// sets how often the mixer runs, not how close to empty the server plays. (PipeWire's pulse
// server honours the same request.)
constexpr int kMinServerLatencyMs = 20;

// libpulse takes a stream's latency request from PULSE_LATENCY_MSEC, read when SDL connects
// its stream. A value somebody else set is theirs and stays; ours follows the buffer. Only
// the GUI thread opens the output.
//
// setenv is not safe beside other threads reading the environment (adding a variable may
// move the whole array under a getenv or a process launch), and by the time the output
// opens the room runs several. So the environment is touched only when SDL may choose its
// pulseaudio driver, and never to write the value it already holds. (A driver the settings
// name may fail and fall back to SDL's own choice; one the environment names stays.)
void requestServerLatency(bool driverSetting, int bufferFrames, int freq) noexcept {
  const char* env = driverSetting ? nullptr : std::getenv("SDL_AUDIODRIVER");
  if (env && *env && std::strcmp(env, "pulseaudio") != 0 && std::strcmp(env, "pulse") != 0) return;
  static char ours[16] = "";
  const char* now = std::getenv("PULSE_LATENCY_MSEC");
  if (now && std::strcmp(now, ours) != 0) return;
  const double bufferMs = 1000.0 * bufferFrames / std::max(freq, 1);
  const int ms = std::max(kMinServerLatencyMs, static_cast<int>(std::ceil(bufferMs)));
  char want[16];
  std::snprintf(want, sizeof want, "%d", ms);
  if (now && std::strcmp(now, want) == 0) return;
  std::memcpy(ours, want, sizeof ours);
  ::setenv("PULSE_LATENCY_MSEC", ours, 1);
}

// True when SDL currently lists an output of exactly this name.
bool outputListed(const std::string& name) noexcept {
  const int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < n; ++i) {
    const char* have = SDL_GetAudioDeviceName(i, 0);
    if (have && name == have) return true;
  }
  return false;
}

// One opening of the output, on a thread of its own. An open can wait on the sound server
// for as long as it likes: SDL's pipewire driver returns only once the session manager has
// linked the new stream (never, while there is none), and a server that accepts but does not
// answer holds any driver. The GUI thread starts an open and picks up its result later; only
// open() waits, and only for a while. Everything SDL's audio subsystem does to start or stop
// (its init, quit and the open itself) happens here, one opening at a time, while the output
// holds no device.
struct OutputOpen {
  // Set before the thread starts.
  SDL_AudioDeviceID closeFirst = 0;  // a lost device, already paused: closed first
  // open()'s open: may fall back to the default driver and output. Every later one reopens a
  // lost output, and the subsystem starts over first (the server is a new process).
  bool firstOpen = false;
  int device = -1;           // open()'s 1-based index; -1: by name, or the default
  std::string name;          // the output asked for; empty: the default
  bool namedDriver = false;  // the settings chose SDL's driver (the hint is set)
  SDL_AudioSpec want{};

  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> ready{false};  // set under m; poll() looks without it
  bool abandoned = false;          // under m: the output was closed while this open still ran
  // Results, under m once ready.
  SDL_AudioDeviceID dev = 0;
  SDL_AudioSpec have{};
  std::string opened;  // the name opened; empty: the default output
  bool driverFailed = false, nameMissing = false, nameFailed = false;

  void run() noexcept {
    if (closeFirst != 0) SDL_CloseAudioDevice(closeFirst);  // its callback has run for good
    if (!firstOpen && SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_AudioDeviceID d = 0;
    bool up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!up && firstOpen && namedDriver) {
      // A room told to use a driver that cannot start here still gets sound. Lost outputs
      // are opened again through whatever driver this first open ended up with.
      driverFailed = true;
      SDL_ResetHint(SDL_HINT_AUDIODRIVER);
      up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    if (up) d = openDevice();
    if (d == 0 && up) SDL_QuitSubSystem(SDL_INIT_AUDIO);  // the next try starts over
    std::lock_guard<std::mutex> lk(m);
    if (abandoned) {
      if (d != 0) {
        SDL_CloseAudioDevice(d);  // opened paused: its callback never ran
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
      }
      d = 0;
    }
    dev = d;
    ready.store(true, std::memory_order_release);
    cv.notify_all();
  }

  SDL_AudioDeviceID openDevice() noexcept {
    std::string n = name;
    if (device >= 1) {
      const char* listed = SDL_GetAudioDeviceName(device - 1, 0);
      if (!listed) return 0;
      n = listed;
    } else if (!n.empty() && !outputListed(n)) {
      nameMissing = firstOpen;
      n.clear();
    }
    // No allowed changes: SDL converts for the hardware, the mixer always sees this format.
    SDL_AudioDeviceID d = SDL_OpenAudioDevice(n.empty() ? nullptr : n.c_str(), 0, &want, &have, 0);
    if (d == 0 && !n.empty() && device == -1 && firstOpen) {
      // Listed but busy or broken: the room still gets sound from the default output.
      nameFailed = true;
      n.clear();
      d = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (d != 0) opened = n;
    return d;
  }

  bool waitDone(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, limit, [this] { return ready.load(std::memory_order_relaxed); });
  }
};

// An open that outlived the output that started it. The next open waits for it: two opens
// must not run at once.
std::weak_ptr<OutputOpen> gAbandonedOpen;  // GUI thread only

// How often poll() looks for a lost output.
constexpr std::int64_t kDeviceCheckNs = 500'000'000;
// A playing output whose mixer has not been called for this long is lost, whatever SDL says
// of it: its pipewire driver reports a device whose server has gone as playing for ever.
constexpr std::int64_t kSilentOutputNs = 3'000'000'000;

}  // namespace

struct SdlOutput::Impl {
  RenderSource* source = nullptr;
  SDL_AudioDeviceID dev = 0;            // 0 while the output is being opened or could not be opened
  bool open = false;                    // from a successful open to close
  QString driverName;                   // SDL's driver as the settings chose it ("" = SDL's choice)
  std::shared_ptr<OutputOpen> opening;  // the open that runs now, if any
  bool hadOutput = false;               // an output was open since open()
  bool openWaiting = false;             // open() waits for its open
  bool rendering = false;               // the source has had begin() for the device
  // The callback counts its calls; poll() compares (GUI thread only).
  std::atomic<std::uint64_t> mixCalls{0};
  std::uint64_t seenMixCalls = 0;
  std::int64_t lastMixCallNs = 0;
  int freq = 44100;
  int bufferFrames = 0;
  bool paused = false;
  QString deviceName;     // as asked for ("" = the default output)
  QByteArray openedName;  // what SDL opened (empty = the default output)
  bool usedDefault = false;
  int reopens = 0;
  std::int64_t lastCheckNs = 0;
  Notice notice;
  int bufferSetting = 0;  // frames asked for by the settings; 0: the environment or default
  std::atomic<bool> mixerRealtime{false};
  std::atomic<bool> mixerPriorityTried{false};

  // How long after the mixer hands the device a buffer its first frame is heard: the one
  // buffer queued ahead of it, or the sound server's queue where the output asked the server
  // for a longer one (SDL's pulseaudio driver, see requestServerLatency).
  std::atomic<std::int64_t> outputDelayNs{0};
  void setOutputDelay(int samples) noexcept {
    std::int64_t ns = std::int64_t{samples} * 1000000000 / std::max(freq, 1);
    const char* driver = SDL_GetCurrentAudioDriver();
    const char* server = std::getenv("PULSE_LATENCY_MSEC");
    if (driver && server && std::strcmp(driver, "pulseaudio") == 0)
      ns = std::max<std::int64_t>(ns, std::int64_t{std::atoi(server)} * 1000000);
    outputDelayNs.store(ns, std::memory_order_relaxed);
  }

  // Once per opened device, on the thread that mixes: a real-time policy keeps a busy
  // machine from making the mixer late. Where the system does not allow it, the thread stays
  // as it was and nothing is reported. Not through rtkit: it grants real time only under a
  // CPU-time limit (RLIMIT_RTTIME), and a driver thread that spins while its sound server
  // restarts would then end the whole program with SIGXCPU. For the same reason a process
  // that already runs under such a limit keeps its normal policy.
  void raiseMixerPriority() noexcept {
    if (mixerPriorityTried.exchange(true, std::memory_order_relaxed)) return;
    rlimit rt{};
    if (getrlimit(RLIMIT_RTTIME, &rt) != 0 || rt.rlim_cur != RLIM_INFINITY) return;
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
        (policy == SCHED_FIFO || policy == SCHED_RR)) {
      mixerRealtime.store(true, std::memory_order_relaxed);
      return;
    }
    param.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
      mixerRealtime.store(true, std::memory_order_relaxed);
  }

  static void SDLCALL mixCallback(void* userdata, Uint8* bytes, int len) noexcept {
    auto& im = *static_cast<Impl*>(userdata);
    im.mixCalls.fetch_add(1, std::memory_order_relaxed);
    im.raiseMixerPriority();
    const std::size_t frames = static_cast<std::size_t>(len) / (2 * sizeof(float));
    // SDL hands the buffer over when this returns; the one queued ahead of it plays first.
    im.source->render(reinterpret_cast<float*>(bytes), frames,
                      nowNs() + im.outputDelayNs.load(std::memory_order_relaxed));
  }

  void tell(const QString& line) noexcept {
    if (!notice) return;
    try {
      notice(line);
    } catch (...) {
    }
  }

  // The settings' value, else the environment's, else the default.
  int wantedBufferFrames() const noexcept {
    if (bufferSetting != 0) return bufferSetting;
    const int env = bufferFramesFromEnv();
    return env != 0 ? env : kDefaultBufferFrames;
  }

  SDL_AudioSpec wantedSpec() noexcept {
    SDL_AudioSpec want{};
    want.freq = freq;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(wantedBufferFrames());
    want.callback = &Impl::mixCallback;
    want.userdata = this;
    return want;
  }

  // The device's callback has run for the last time (the device is paused or closed).
  void stopRendering() noexcept {
    if (!rendering) return;
    rendering = false;
    source->end();
  }

  // False once a playing output has not called the mixer for kSilentOutputNs.
  bool mixerAlive(std::int64_t now) noexcept {
    const std::uint64_t calls = mixCalls.load(std::memory_order_relaxed);
    if (paused || calls != seenMixCalls) {
      seenMixCalls = calls;
      lastMixCallNs = now;
      return true;
    }
    return now - lastMixCallNs < kSilentOutputNs;
  }

  // Starts an open on its own thread; false when no thread could be started.
  bool startOpen(std::shared_ptr<OutputOpen> job) noexcept {
    try {
      std::thread([job] {
        job->run();
        // SDL keeps this thread's error text in storage it frees by itself only for threads
        // it started.
        SDL_TLSCleanup();
      }).detach();
    } catch (...) {
      return false;
    }
    opening = std::move(job);
    return true;
  }

  // The sound server behind a lost device is usually a new process: SDL's driver keeps
  // its connection to the old one, so the audio subsystem starts over before the open.
  void startReopen() noexcept {
    std::shared_ptr<OutputOpen> job;
    try {
      job = std::make_shared<OutputOpen>();
    } catch (...) {
      return;
    }
    if (dev != 0) SDL_PauseAudioDevice(dev, 1);  // waits out a running callback
    stopRendering();
    job->closeFirst = dev;
    job->name = (hadOutput ? openedName : deviceName.toUtf8()).toStdString();
    job->want = wantedSpec();
    dev = 0;
    if (!startOpen(job) && job->closeFirst != 0) dev = job->closeFirst;  // tried again later
  }

  // Takes over what the finished open has (GUI thread).
  void adoptOpen() noexcept {
    std::shared_ptr<OutputOpen> job = std::move(opening);
    std::lock_guard<std::mutex> lk(job->m);
    lastCheckNs = nowNs();
    if (job->firstOpen) {
      if (job->driverFailed)
        tell(QStringLiteral("Audio driver \"%1\" could not start, using the default driver")
                 .arg(driverName));
      if (job->nameMissing || job->nameFailed) {
        tell((job->nameMissing
                  ? QStringLiteral("Audio device \"%1\" not found, using the default output")
                  : QStringLiteral(
                        "Audio device \"%1\" could not be opened, using the default output"))
                 .arg(deviceName));
        usedDefault = true;
      }
    }
    if (job->dev == 0) return;  // not there yet: the next check starts over
    dev = job->dev;
    openedName = QByteArray::fromStdString(job->opened);
    bufferFrames = job->have.samples;
    setOutputDelay(job->have.samples);
    mixerPriorityTried.store(false, std::memory_order_relaxed);
    seenMixCalls = mixCalls.load(std::memory_order_relaxed);
    lastMixCallNs = lastCheckNs;
    // The device was opened paused: nothing renders yet.
    source->begin(false);
    rendering = true;
    if (!paused) SDL_PauseAudioDevice(dev, 0);
    if (hadOutput) {
      ++reopens;
      tell(QStringLiteral("Audio output lost, opened again"));
    } else if (!openWaiting) {
      tell(QStringLiteral("Audio output opened"));  // later than open(): say when it came
    }
    hadOutput = true;
  }
};

SdlOutput::SdlOutput() : impl_(std::make_unique<Impl>()) {}

SdlOutput::~SdlOutput() { close(); }

bool SdlOutput::open(RenderSource& source, const OutputSettings& settings,
                     std::chrono::milliseconds wait) noexcept {
  Impl& im = *impl_;
  if (im.open) return true;
  if (settings.rate <= 0 || settings.rate > 384000) return false;
  if (auto old = gAbandonedOpen.lock(); old && !old->waitDone(wait)) return false;
  std::shared_ptr<OutputOpen> job;
  try {
    im.deviceName = settings.device;
    im.driverName = settings.driver.trimmed();
    im.bufferSetting = validBufferFrames(settings.bufferFrames) ? settings.bufferFrames : 0;
    job = std::make_shared<OutputOpen>();
    job->name = im.deviceName.toUtf8().toStdString();
  } catch (...) {
    return false;
  }
  // SDL's audio brings up its event system, which by default takes SIGINT and SIGTERM and
  // turns them into an event nobody here reads: the program would no longer stop when
  // told to. The signals stay the process's own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Set here, before any open runs, and only changed by an open: the GUI thread's own SDL
  // calls read hints too.
  const QByteArray driver = im.driverName.toUtf8();
  if (driver.isEmpty())
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);  // SDL_AUDIODRIVER, or SDL's own choice
  else
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver.constData(), SDL_HINT_OVERRIDE);
  im.source = &source;
  im.freq = settings.rate;
  im.paused = false;
  im.usedDefault = false;
  im.hadOutput = false;
  im.rendering = false;
  im.openedName.clear();
  im.bufferFrames = 0;
  im.dev = 0;
  im.reopens = 0;
  job->firstOpen = true;
  job->device = settings.deviceIndex;
  job->namedDriver = !driver.isEmpty();
  job->want = im.wantedSpec();
  requestServerLatency(!driver.isEmpty(), job->want.samples, im.freq);
  im.mixerRealtime.store(false, std::memory_order_relaxed);
  im.mixerPriorityTried.store(false, std::memory_order_relaxed);
  im.lastCheckNs = nowNs();
  im.open = true;
  bool ready = im.startOpen(job) && job->waitDone(wait);
  if (ready) {
    im.openWaiting = true;
    im.adoptOpen();
    im.openWaiting = false;
    ready = im.dev != 0;
  } else if (im.opening) {
    // The room starts; its sound follows once the server has the stream.
    im.tell(QStringLiteral("Audio output not ready yet, waiting for the sound server"));
    return true;
  }
  if (!ready) {
    im.open = false;
    im.source = nullptr;
    return false;
  }
  return true;
}

void SdlOutput::close() noexcept {
  Impl& im = *impl_;
  if (!im.open) return;
  im.notice = nullptr;
  bool stillOpening = false;
  if (const std::shared_ptr<OutputOpen> job = im.opening) {
    std::unique_lock<std::mutex> lk(job->m);
    if (job->ready.load(std::memory_order_relaxed)) {
      lk.unlock();
      im.adoptOpen();  // its device is closed below like any other
    } else {
      // An open that waits on the server cannot be called off: it closes what it gets and
      // leaves the subsystem as it found it when it ends.
      job->abandoned = true;
      gAbandonedOpen = job;
      stillOpening = true;
      im.opening.reset();
    }
  }
  if (im.dev != 0) SDL_CloseAudioDevice(im.dev);  // the callback has run for the last time
  im.stopRendering();
  im.dev = 0;
  im.open = false;
  im.bufferFrames = 0;
  im.source = nullptr;
  if (!stillOpening && SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlOutput::setPaused(bool paused) noexcept {
  Impl& im = *impl_;
  if (!im.open || im.paused == paused) return;
  im.paused = paused;
  if (im.dev != 0) SDL_PauseAudioDevice(im.dev, paused ? 1 : 0);
}

// Called from the players' per-tick calls: cheap unless an open has finished or the output
// has been lost.
void SdlOutput::poll() noexcept {
  Impl& im = *impl_;
  if (!im.open) return;
  if (im.opening) {
    if (im.opening->ready.load(std::memory_order_acquire)) im.adoptOpen();
    return;
  }
  const std::int64_t now = nowNs();
  if (now - im.lastCheckNs < kDeviceCheckNs) return;
  im.lastCheckNs = now;
  if (im.dev != 0 && SDL_GetAudioDeviceStatus(im.dev) != SDL_AUDIO_STOPPED && im.mixerAlive(now))
    return;
  im.startReopen();
}

void SdlOutput::setNotice(Notice notice) { impl_->notice = std::move(notice); }

bool SdlOutput::playing() const noexcept { return impl_->dev != 0 && !impl_->paused; }

int SdlOutput::bufferFrames() const noexcept { return impl_->bufferFrames; }

int SdlOutput::reopenCount() const noexcept { return impl_->reopens; }

bool SdlOutput::usedDefaultDevice() const noexcept { return impl_->usedDefault; }

bool SdlOutput::realtime() const noexcept {
  return impl_->mixerRealtime.load(std::memory_order_relaxed);
}

QStringList SdlOutput::devices() noexcept {
  QStringList names;
  try {
    // The subsystem may be up already (an open output); a second init only counts up.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return names;
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
      if (const char* name = SDL_GetAudioDeviceName(i, 0)) names << QString::fromUtf8(name);
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  } catch (...) {
  }
  return names;
}

}  // namespace vuvedid
