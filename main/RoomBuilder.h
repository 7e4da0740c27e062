#pragma once
// Where a room is put together, for the window, for the headless daemon and for the tests
// alike: it picks the concrete back-ends (the audio layer, speech-dispatcher, the process
// starter, the clock) for whatever the caller does not bring, builds the host on them,
// hands the audio output its own settings once they are loaded, and applies the
// environment's overrides. Nothing else in the program names a concrete back-end.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/Problems.h"

namespace vuvedid {

class AudioEngine;
class IAudioLibrary;
class IClock;
class IProcessStarter;
class ISpeech;
class Logs;
class RoomHost;
struct Settings;

struct RoomParts {
  QStringList arguments;  // the command line without the program name
  QString exeDir;         // the executable's folder, with a trailing "/"
  // Where problems show: the window's boxes, or the journal.
  ProblemSink problemSink;
  // Ends the process at once with a status; empty: flush the output and leave.
  std::function<void(int)> terminate;
  // The back-ends; each one left empty is the real one, made and owned here.
  IAudioLibrary* audio = nullptr;
  ISpeech* speech = nullptr;
  IProcessStarter* starter = nullptr;
  const IClock* clock = nullptr;
};

// One room: the back-ends it made and the host on them (the host goes first).
class BuiltRoom {
 public:
  explicit BuiltRoom(RoomParts parts);
  ~BuiltRoom();
  BuiltRoom(const BuiltRoom&) = delete;
  BuiltRoom& operator=(const BuiltRoom&) = delete;

  RoomHost& host() { return *host_; }
  IAudioLibrary& audio() { return *audio_; }
  // The real audio engine this builder made; null when the caller brought its own layer.
  AudioEngine* engine() { return ownAudio_.get(); }

 private:
  std::unique_ptr<AudioEngine> ownAudio_;
  std::unique_ptr<ISpeech> ownSpeech_;
  std::unique_ptr<IProcessStarter> ownStarter_;
  std::unique_ptr<IClock> ownClock_;
  IAudioLibrary* audio_ = nullptr;
  std::unique_ptr<RoomHost> host_;
};

// The output's own settings (which output, device, driver, buffer) and where its notices go,
// handed to the engine after the settings load and before its Init.
void configureAudioOutput(AudioEngine& audio, const Settings& settings, Logs& logs);

// Overrides for runs that are not a room's ordinary life, read once from the environment:
// VUVEDID_HEARTBEAT_MS (soak runs) shortens the heartbeat so a month of ticks fits into
// minutes. Without the variable the designed 20 s stays.
void applyEnvironment(RoomHost& host);

}  // namespace vuvedid
