#include "host/RoomStatus.h"

#include <QDir>
#include <QMetaObject>
#include <algorithm>
#include <thread>

#include "app/AppInfo.h"
#include "app/Settings.h"
#include "audio/AudioLibrary.h"
#include "commands/Room.h"
#include "mqtt/MqttClient.h"

namespace vuvedid {

namespace {

QString fileName(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace

template <class F>
void RoomStatus::post(const std::shared_ptr<Mailbox>& box, F f) {
  std::lock_guard<std::mutex> lock(box->mutex);
  RoomStatus* target = box->target;
  if (!target) return;
  // Posted while the box is held: the object cannot go in between, and a call still queued
  // when it goes is dropped with it. The GUI thread takes the box once more before the call:
  // Qt's event queue hands over under locks of its own that the race checker cannot see,
  // this lock it can, and it orders everything the poster wrote before it.
  QMetaObject::invokeMethod(
      target,
      [box, target, f = std::move(f)]() mutable {
        { std::lock_guard<std::mutex> seen(box->mutex); }
        f(*target);
      },
      Qt::QueuedConnection);
}

bool RoomStatus::usableTopic(const QString& topic) {
  return !topic.isEmpty() && !topic.contains(QLatin1Char('+')) &&
         !topic.contains(QLatin1Char('#')) && !topic.contains(QChar(0));
}

RoomStatus::RoomStatus(const Settings& settings, Room& room, IAudioLibrary& audio, MqttClient& mqtt)
    : settings_(settings),
      room_(room),
      audio_(audio),
      mqtt_(mqtt),
      reporter_(settings.status.topic,
                [&mqtt](const QString& topic, const QByteArray& payload, bool retain) {
                  return mqtt.publishStatus(topic, payload, retain);
                }),
      mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->target = this;
  stateTimer_.setSingleShot(true);
  stateTimer_.setInterval(0);
  connect(&stateTimer_, &QTimer::timeout, this, &RoomStatus::publishState);

  room_.background.setEvents(*this);
  room_.effects.setEvents(*this);
  std::shared_ptr<Mailbox> box = mailbox_;
  // Called on the layer's own thread, possibly before the end is heard: the event is sent
  // at the moment the layer gives.
  audio_.SetEndHandler([box](HSTREAM h, std::int64_t endNs) {
    post(box, [h, endNs](RoomStatus& s) { s.soundEnded(h, endNs); });
  });
  room_.launcher.started = [this](const QString& program, qint64 pid) {
    sendEvent(QStringLiteral("program_started"),
              {{QStringLiteral("path"), program}, {QStringLiteral("pid"), pid}});
  };
  room_.launcher.failed = [this](const QString& program, const QString& why) {
    commandFailed(why);
    sendEvent(QStringLiteral("program_failed"),
              {{QStringLiteral("path"), program}, {QStringLiteral("error"), why}});
  };
  mqtt_.onAccepted = [this] { connected(); };
  mqtt_.onClosing = [this] { closing(); };
  if (settings_.status.discovery) {
    mqtt_.watchTopic = settings_.status.discoveryPrefix + QStringLiteral("/status");
    // Home Assistant announces itself after its own restart, having forgotten every device
    // whose config it did not keep: the configs go out again.
    mqtt_.onWatched = [this](const QString& payload) {
      if (payload.trimmed() == QLatin1String("online")) {
        reporter_.republishDiscovery();
        scanRooms();
      }
    };
  }
}

RoomStatus::~RoomStatus() {
  {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->target = nullptr;
  }
  audio_.SetEndHandler(nullptr);
  room_.background.setEvents(PlaybackEvents::none());
  room_.effects.setEvents(PlaybackEvents::none());
  room_.launcher.started = nullptr;
  room_.launcher.failed = nullptr;
  mqtt_.onAccepted = nullptr;
  mqtt_.onClosing = nullptr;
  mqtt_.watchTopic.clear();
  mqtt_.onWatched = nullptr;
}

void RoomStatus::changed() {
  if (!stateTimer_.isActive()) stateTimer_.start();
}

void RoomStatus::publishState() { reporter_.setState(snapshot()); }

RoomState RoomStatus::snapshot() const {
  const MusicSnapshot bg = room_.background.snapshot();
  RoomState s;
  s.room = bg.room;
  const int n = static_cast<int>(bg.playlist.size());
  s.tracks = n;
  const bool playing = bg.heard;
  const bool paused = bg.fone_state == MusicState::Paused;
  s.music = playing  ? QStringLiteral("playing")
            : paused ? QStringLiteral("paused")
                     : QStringLiteral("stopped");
  if (playing || paused) {
    s.track = fileName(bg.track_path);
    // track_no is the entry the next tick starts: the one sounding is the one before it.
    if (n > 0) s.track_no = ((bg.track_no - 1) % n + n) % n + 1;
    s.remaining_s = std::max(bg.time_left, 0);
  }
  s.volume = bg.cmd_volume != 0 ? bg.cmd_volume : settings_.vol_default;
  for (int i = 0; i < EffectChannels::kSlots; ++i) {
    const EffectSlot& slot = room_.effects.slot(i + 1);
    s.fx[i].file = fileName(slot.file);
    s.fx[i].volume = fxVolume_[i];
    const int active = audio_.ChannelIsActive(slot.chan);
    s.fx[i].playing = active == ACTIVE_PLAYING || active == ACTIVE_STALLED;
    if (s.fx[i].playing) s.fx[i].output = audio_.ChannelGetOutput(slot.chan);
  }
  s.speaking = speaking_;
  return s;
}

// ---- Commands -------------------------------------------------------------------------------

void RoomStatus::commandStarted(const QString& text) { commands_.append(Command{text, {}, {}}); }

void RoomStatus::commandFailed(const QString& text) {
  if (commands_.isEmpty()) return;
  const QString t = text.trimmed();
  if (!t.isEmpty() && !commands_.last().errors.contains(t)) commands_.last().errors << t;
}

void RoomStatus::commandEnded() {
  if (commands_.isEmpty()) return;
  const Command c = commands_.takeLast();
  QJsonObject fields{{QStringLiteral("text"), c.text}};
  if (c.errors.isEmpty()) {
    fields.insert(QStringLiteral("result"), QStringLiteral("ok"));
  } else {
    fields.insert(QStringLiteral("result"), QStringLiteral("error"));
    fields.insert(QStringLiteral("error"), c.errors.join(QStringLiteral("; ")));
  }
  reporter_.sendEvent(QStringLiteral("command"), fields);
  for (const auto& [name, f] : c.events) reporter_.sendEvent(name, f);
  changed();
}

void RoomStatus::sendEvent(const QString& name, const QJsonObject& fields) {
  if (!commands_.isEmpty())
    commands_.last().events.append({name, fields});
  else
    reporter_.sendEvent(name, fields);
  changed();
}

// ---- Sounds ---------------------------------------------------------------------------------

void RoomStatus::trackStarted(HSTREAM h, const QString& path) {
  sounding_.append({h, 0, fileName(path)});
  const MusicSnapshot bg = room_.background.snapshot();
  const int n = static_cast<int>(bg.playlist.size());
  QJsonObject fields{{QStringLiteral("file"), fileName(path)}, {QStringLiteral("room"), bg.room}};
  if (n > 0 && bg.playlist.contains(path))
    fields.insert(QStringLiteral("track_no"), ((bg.track_no - 1) % n + n) % n + 1);
  sendEvent(QStringLiteral("track_started"), fields);
}

void RoomStatus::effectStarted(int slot, HSTREAM h, const QString& path, int volume) {
  if (slot >= 1 && slot <= 4) fxVolume_[slot - 1] = volume;
  sounding_.append({h, slot, fileName(path)});
  QJsonObject fields{{QStringLiteral("slot"), slot},
                     {QStringLiteral("file"), fileName(path)},
                     {QStringLiteral("volume"), volume}};
  if (const QString output = audio_.ChannelGetOutput(h); !output.isEmpty())
    fields.insert(QStringLiteral("output"), output);
  sendEvent(QStringLiteral("fx_started"), fields);
}

void RoomStatus::soundCut(HSTREAM h) {
  for (qsizetype i = 0; i < sounding_.size(); ++i) {
    if (sounding_[i].h != h) continue;
    const Sounding s = sounding_.takeAt(i);
    if (s.slot == 0)
      sendEvent(QStringLiteral("track_stopped"), {{QStringLiteral("file"), s.file}});
    else
      sendEvent(QStringLiteral("fx_stopped"),
                {{QStringLiteral("slot"), s.slot}, {QStringLiteral("file"), s.file}});
    return;
  }
}

void RoomStatus::soundEnded(HSTREAM h, std::int64_t endNs) {
  for (qsizetype i = 0; i < sounding_.size(); ++i) {
    if (sounding_[i].h != h) continue;
    const Sounding s = sounding_.takeAt(i);
    if (s.slot == 0)
      reporter_.sendEventAt(endNs, QStringLiteral("track_finished"),
                            {{QStringLiteral("file"), s.file}});
    else
      reporter_.sendEventAt(endNs, QStringLiteral("fx_finished"),
                            {{QStringLiteral("slot"), s.slot}, {QStringLiteral("file"), s.file}});
    changed();
    return;
  }
}

// ---- Speech ---------------------------------------------------------------------------------

std::function<void(bool)> RoomStatus::speechSink() {
  std::shared_ptr<Mailbox> box = mailbox_;
  return [box](bool on) { post(box, [on](RoomStatus& s) { s.speaking(on); }); };
}

void RoomStatus::speaking(bool on) {
  if (on == speaking_) return;
  speaking_ = on;
  if (on)
    sendEvent(QStringLiteral("speech_started"), {{QStringLiteral("text"), room_.speech.gpIVTxt}});
  else
    sendEvent(QStringLiteral("speech_finished"), {});
}

// ---- The session ----------------------------------------------------------------------------

void RoomStatus::connected() {
  if (settings_.status.discovery) {
    setRooms(rooms_);
    scanRooms();
  }
  reporter_.connected(mqtt_.willTopic(), snapshot());
  changed();
}

void RoomStatus::closing() { reporter_.closing(); }

void RoomStatus::scanRooms() {
  if (scanning_ || !settings_.status.discovery) return;
  scanning_ = true;
  const QString folder = settings_.folder_m;
  std::shared_ptr<Mailbox> box = mailbox_;
  // A folder on a slow or network disk must not hold the GUI thread. A thread of its own
  // rather than Qt's pool: the pool's hand-over is invisible to the race checker, and a scan
  // stuck on a dead network share then holds no pool thread either.
  std::thread([box, folder] {
    const QStringList rooms =
        folder.isEmpty() ? QStringList()
                         : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    post(box, [rooms](RoomStatus& s) {
      s.scanning_ = false;
      if (rooms == s.rooms_) return;
      s.setRooms(rooms);
      s.reporter_.republishDiscovery();
    });
  }).detach();
}

void RoomStatus::setRooms(const QStringList& rooms) {
  rooms_ = rooms;
  DiscoveryInput in;
  in.prefix = settings_.status.discoveryPrefix;
  in.statusTopic = settings_.status.topic;
  in.commandTopic = settings_.topic;
  in.willTopic = mqtt_.willTopic();
  in.willPayload = mqtt_.willPayload();
  in.clientId = settings_.login;
  in.rooms = rooms_;
  in.version = QString::fromLatin1(kVersion);
  reporter_.setDiscovery(discoveryConfigs(in));
}

}  // namespace vuvedid
