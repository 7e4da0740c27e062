#include "host/RoomHost.h"

#include <mosquitto.h>

#include "app/Errors.h"
#include "app/EventGuard.h"
#include "app/Journal.h"
#include "audio/AudioLibrary.h"
#include "commands/CommandInterpreter.h"
#include "commands/Room.h"
#include "commands/Speech.h"
#include "host/RoomStatus.h"
#include "mqtt/MqttClient.h"

namespace vuvedid {

RoomHost::RoomHost(const Services& s, ProblemSink problemSink)
    : services(s),
      // What a received command shows is also its error in the room's status report.
      problems([this, sink = std::move(problemSink)](BoxIcon icon, const QString& caption,
                                                     const QString& text) {
        if (status) status->commandFailed(text);
        if (sink) sink(icon, caption, text);
      }),
      settingsFile(services.exeDir),
      logs(settings, *services.clock) {
  room = std::make_unique<Room>(*services.audio, *services.speech, *services.starter, logs,
                                problems, RoomViews{views, views, views}, settings,
                                [this](const std::function<void()>& handler) { guarded(handler); });
  interpreter = std::make_unique<CommandInterpreter>(*room);
  mqtt = std::make_unique<MqttClient>(settings, logs, problems, views);
  mqtt->onCommand = [this](const QString& command) { CommandsRun(command); };
}

RoomHost::~RoomHost() {
  if (status && services.speech) services.speech->onSounding(nullptr);
  status.reset();
  // The broker side goes first: from here on no network event reaches the room.
  mqtt.reset();
  interpreter.reset();
  room.reset();
}

void RoomHost::guarded(const std::function<void()>& handler) noexcept {
  runGuarded([this](BoxIcon icon, const QString& caption,
                    const QString& text) { problems.report(icon, caption, text); },
             handler);
}

void RoomHost::CommandsRun(const QString& myCMD) {
  if (!status) {
    interpreter->CommandsRun(myCMD);
    return;
  }
  // The command's event carries its result: the failures it showed or logged, or the
  // text of the one that ended it (whose box the guard shows after this).
  RoomStatus& report = *status;
  report.commandStarted(myCMD);
  try {
    interpreter->CommandsRun(myCMD);
  } catch (const SilentAbort&) {
    report.commandEnded();
    throw;
  } catch (const std::exception& e) {
    report.commandFailed(defaultReportText(QString::fromUtf8(e.what())));
    report.commandEnded();
    throw;
  }
  report.commandEnded();
}

bool RoomHost::startArgument() const {
  return !services.arguments.isEmpty() && services.arguments.first() == QLatin1String("start");
}

bool RoomHost::my_init() {
  mqtt->user_disconnect = 0;
  if (!settingsFile.exists()) return false;
  settingsFile.load(settings);
  applyLoadedSettings();
  if (startArgument()) mqtt->Timer_start1->setEnabled(true);
  return true;
}

// What the load hands to the layers built before it: the launch allow-list, the ducking,
// and (through onSettingsLoaded) the sound output, all taken by the Init that follows.
void RoomHost::applyLoadedSettings() {
  room->launcher.allow = settings.launchAllow;
  IAudioLibrary& audio = *services.audio;
  audio.setDucking(settings.duck);
  startStatus();
  // Speech sounding drives the ducking and the status report's speech events.
  std::function<void(bool)> report = status ? status->speechSink() : nullptr;
  const bool duck = settings.ducking();
  if (duck || report)
    services.speech->onSounding([&audio, duck, report](bool on) {
      if (duck) audio.setSpeechSounding(on);
      if (report) report(on);
    });
  else
    services.speech->onSounding(nullptr);
  if (onSettingsLoaded) onSettingsLoaded();
}

void RoomHost::startStatus() {
  views.onChange = nullptr;
  logs.onPlaybackFailure = nullptr;
  status.reset();
  const QString& topic = settings.status.topic;
  if (topic.isEmpty()) return;
  if (!RoomStatus::usableTopic(topic)) {
    const QString line =
        QStringLiteral("[status] topic \"%1\" holds a wildcard: nothing is reported").arg(topic);
    logs.AddSysLog(line);
    journalLine(line);
    return;
  }
  status = std::make_unique<RoomStatus>(settings, *room, *services.audio, *mqtt);
  views.onChange = [this] { status->changed(); };
  logs.onPlaybackFailure = [this](const QString& text) { status->commandFailed(text); };
}

bool RoomHost::checkLibraries() {
  if ((services.audio->GetVersion() >> 16) != (kAudioInterfaceVersion >> 16)) {
    problems.report(BoxIcon::Error, QString(), QStringLiteral("Не корректная версия BASS.DLL"));
    services.terminate(0);
    return false;
  }
  if (!services.audio->Init(-1, 44100)) {
    problems.report(BoxIcon::Error, QString(), QStringLiteral("Ошибка инициализация аудио"));
    services.terminate(0);
    return false;
  }
  const int rc = mosquitto_lib_init();
  if (rc != 0) {
    problems.report(BoxIcon::Error, QStringLiteral("Mosquitto library "),
                    QStringLiteral("Mosquitto_lib_init error: %1").arg(rc));
  }
  return true;
}

void RoomHost::FormClose() {
  if (closed_) return;
  closed_ = true;
  // Best effort: the connection is left to drop (the broker then publishes the will), so
  // this goes out only if the session's thread sends it before the process ends.
  if (status) status->closing();
  room->close();
}

}  // namespace vuvedid
