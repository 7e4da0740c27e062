#pragma once
// What a room tells its controllers when "[status] topic" is set (nothing of it exists
// without the key): the retained state on <topic>/state whenever it moves, one event per
// thing that happened on <topic>/event (each received command with its result, tracks,
// effects, speech, programs), the availability, and with "discovery=1" the Home Assistant
// discovery configs. Everything is gathered on the GUI thread and handed to the session's
// thread to send; the sound path never waits for it.
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "audio/PlaybackEvents.h"
#include "mqtt/StatusReporter.h"

namespace vuvedid {

class IAudioLibrary;
class MqttClient;
class Room;
struct Settings;

class RoomStatus final : public QObject, public PlaybackEvents {
  Q_OBJECT

 public:
  // Hooks itself into the room's players and launcher, the audio layer's end reports and
  // the session; the speech service's sounding is handed in through speechSounding.
  RoomStatus(const Settings& settings, Room& room, IAudioLibrary& audio, MqttClient& mqtt);
  ~RoomStatus() override;
  RoomStatus(const RoomStatus&) = delete;
  RoomStatus& operator=(const RoomStatus&) = delete;

  // A topic the status can be published under (not empty, no wildcard).
  static bool usableTopic(const QString& topic);

  // Something the room shows has moved: the state is looked at again once the event being
  // handled is done (many moves of one command make one look).
  void changed();

  // One received command: its start, each failure it shows or logs, its end. The command's
  // event (its text, "ok" or "error" with the failures) goes out at its end, ahead of the
  // events the command caused.
  void commandStarted(const QString& text);
  void commandFailed(const QString& text);
  void commandEnded();

  // For the speech service: true when it says a text, false when it stopped; any thread,
  // and harmless after this object is gone.
  std::function<void(bool)> speechSink();

  // The session: accepted (availability, the cleared will, state, discovery) and about to
  // be closed by the user or the program's end (availability "offline").
  void connected();
  void closing();

  // PlaybackEvents
  void trackStarted(HSTREAM h, const QString& path) override;
  void effectStarted(int slot, HSTREAM h, const QString& path, int volume) override;
  void soundCut(HSTREAM h) override;

  // The state as it would be published now.
  RoomState snapshot() const;

 private:
  // Hands a call made on another thread (the audio layer's, speech-dispatcher's, the room
  // scan's) to the GUI thread; once this object is gone nothing more is handed over.
  struct Mailbox {
    std::mutex mutex;
    RoomStatus* target = nullptr;
  };
  template <class F>
  static void post(const std::shared_ptr<Mailbox>& box, F f);

  void sendEvent(const QString& name, const QJsonObject& fields);
  void soundEnded(HSTREAM h, std::int64_t endNs);
  void speaking(bool on);
  void publishState();
  void scanRooms();
  void setRooms(const QStringList& rooms);

  const Settings& settings_;
  Room& room_;
  IAudioLibrary& audio_;
  MqttClient& mqtt_;
  StatusReporter reporter_;
  std::shared_ptr<Mailbox> mailbox_;
  QTimer stateTimer_;  // zero-time: the state is looked at after the current event
  bool speaking_ = false;

  // The sounds started and not yet ended or cut: slot 0 is the music.
  struct Sounding {
    HSTREAM h;
    int slot;
    QString file;
  };
  QList<Sounding> sounding_;
  // The volumes the effect slots were last started at.
  int fxVolume_[4] = {0, 0, 0, 0};

  // The commands being handled (a box a command opens lets the next ones run inside it):
  // each collects its failures and the events it caused until its end.
  struct Command {
    QString text;
    QStringList errors;
    QList<std::pair<QString, QJsonObject>> events;
  };
  QList<Command> commands_;

  QStringList rooms_;  // the room folders for discovery
  bool scanning_ = false;
};

}  // namespace vuvedid
