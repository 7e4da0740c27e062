// What a room costs while nothing plays on PipeWire, and what the first sound after a quiet
// spell costs: the engine on the native PipeWire output, with or without idle_suspend.
//   bench_pw_idle REST IDLE_SECONDS TRIES WAV QUIET_SECONDS [DAEMON_PID]
// REST 1: the stream rests when quiet. Prints the CPU (% of one core) this process and the
// daemon used over IDLE_SECONDS of nothing, then play -> first mixed sound (engine trace) for
// TRIES sounds after QUIET_SECONDS of quiet ("after_idle"; past 5 s the session manager
// suspends the idle sink too) and as many right after a sound
// ("active"), in milliseconds, and a "play KIND NS" line per sound for bench_onsets_pw's
// onsets on the sink (pw_idle.sh matches them).
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Trace.h"
#include "audio/AudioEngine.h"

using namespace vuvedid;
using namespace std::chrono_literals;

namespace {

double selfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, from /proc/PID/stat; -1 when it cannot be read.
double procCpuSeconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 13) return -1;
  return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// Plays h from its start; with `what`, prints "play WHAT NS" for a recorder's onsets to be
// matched against.
double playToSoundMs(AudioEngine& audio, HSTREAM h, const char* what = nullptr) {
  audio.ChannelPlay(h, true);
  if (what) std::printf("play %s %lld\n", what, static_cast<long long>(audio.playCalledNs(h)));
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (audio.firstSoundNs(h) == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(200us);
  const std::int64_t first = audio.firstSoundNs(h);
  return first == 0 ? -1 : double(first - audio.playCalledNs(h)) / 1e6;
}

void waitEnded(AudioEngine& audio, HSTREAM h) {
  while (audio.ChannelIsActive(h) != ACTIVE_STOPPED) std::this_thread::sleep_for(10ms);
}

void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%s ms: median %.2f min %.2f max %.2f (n=%zu)\n", what, v[v.size() / 2], v.front(),
              v.back(), v.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: bench_pw_idle REST IDLE_SECONDS TRIES WAV QUIET_SECONDS [DAEMON_PID]\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  setenv("VUVEDID_AUDIO_TRACE", "1", 1);
  const bool rest = std::atoi(argv[1]) != 0;
  const int idleSeconds = std::atoi(argv[2]);
  const int tries = std::atoi(argv[3]);
  const QString wav = QString::fromLocal8Bit(argv[4]);
  const int quietSeconds = std::atoi(argv[5]);
  const int daemon = argc > 6 ? std::atoi(argv[6]) : 0;

  AudioEngine audio;
  audio.setOutputKind(QStringLiteral("pipewire"));
  OutputSettings s;
  s.idleSuspend = rest;
  audio.setOutputSettings(s);
  if (!audio.Init(-1, 44100)) return 1;
  const HSTREAM h = audio.StreamCreateFile(wav);
  if (h == 0) return 1;
  playToSoundMs(audio, h);
  waitEnded(audio, h);

  std::this_thread::sleep_for(3s);  // past the rest delay
  const double self0 = selfCpuSeconds(), daemon0 = daemon ? procCpuSeconds(daemon) : 0;
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double self1 = selfCpuSeconds(), daemon1 = daemon ? procCpuSeconds(daemon) : 0;
  std::printf("idle_suspend=%d idle %ds: room %.2f %% cpu, daemon %.2f %% cpu\n", rest ? 1 : 0,
              idleSeconds, 100 * (self1 - self0) / idleSeconds,
              daemon ? 100 * (daemon1 - daemon0) / idleSeconds : -1.0);

  std::vector<double> afterIdle, active;
  for (int i = 0; i < tries; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(quietSeconds));
    afterIdle.push_back(playToSoundMs(audio, h, "after_idle"));
    waitEnded(audio, h);
    std::this_thread::sleep_for(100ms);
    active.push_back(playToSoundMs(audio, h, "active"));
    waitEnded(audio, h);
  }
  print("after_idle play->first mix", afterIdle);
  print("active     play->first mix", active);
  audio.Free();
  return 0;
}
