#include "main/RoomBuilder.h"

#include <unistd.h>

#include <cstdio>

#include "app/Journal.h"
#include "app/Logs.h"
#include "app/Services.h"
#include "app/Settings.h"
#include "audio/AudioEngine.h"
#include "commands/QProcessStarter.h"
#include "commands/SpeechDispatcher.h"
#include "host/RoomHost.h"
#include "mqtt/MqttClient.h"

namespace vuvedid {

void configureAudioOutput(AudioEngine& audio, const Settings& settings, Logs& logs) {
  OutputSettings out;
  out.device = settings.audioDevice;
  out.driver = settings.audioDriver;
  out.bufferFrames = settings.audioBuffer;
  out.idleSuspend = settings.audioIdleSuspend;
  audio.setOutputKind(settings.audioOutput);
  audio.setOutputSettings(out);
  audio.setRoutes(settings.routes);
  // A missing output, a lost one opened again: the system log, and the journal for a
  // room nobody watches.
  audio.setNotice([&logs](const QString& line) {
    logs.AddSysLog(line);
    journalLine(line);
  });
}

void applyEnvironment(RoomHost& host) {
  bool set = false;
  const int heartbeatMs = qEnvironmentVariableIntValue("VUVEDID_HEARTBEAT_MS", &set);
  if (set && heartbeatMs > 0) host.mqtt->Timer_act->setInterval(heartbeatMs);
}

BuiltRoom::BuiltRoom(RoomParts parts) {
  Services s;
  audio_ = parts.audio;
  if (!audio_) {
    ownAudio_ = std::make_unique<AudioEngine>();
    audio_ = ownAudio_.get();
  }
  s.audio = audio_;
  s.speech = parts.speech;
  if (!s.speech) {
    ownSpeech_ = std::make_unique<SpeechDispatcher>();
    s.speech = ownSpeech_.get();
  }
  s.starter = parts.starter;
  if (!s.starter) {
    ownStarter_ = std::make_unique<QProcessStarter>();
    s.starter = ownStarter_.get();
  }
  s.clock = parts.clock;
  if (!s.clock) {
    ownClock_ = std::make_unique<SystemClock>();
    s.clock = ownClock_.get();
  }
  s.arguments = parts.arguments;
  s.exeDir = parts.exeDir;
  s.terminate = parts.terminate ? std::move(parts.terminate) : [](int status) {
    std::fflush(nullptr);
    _exit(status);
  };
  host_ = std::make_unique<RoomHost>(s, std::move(parts.problemSink));
  RoomHost& host = *host_;
  // A layer the caller brought (a test's) keeps its own output settings.
  if (ownAudio_)
    host.onSettingsLoaded = [&audio = *ownAudio_, &host] {
      configureAudioOutput(audio, host.settings, host.logs);
    };
  applyEnvironment(host);
}

BuiltRoom::~BuiltRoom() { host_.reset(); }

}  // namespace vuvedid
