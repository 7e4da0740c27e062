// What a room reports back under "[status] topic", seen the way a controller sees it: a
// real broker, mosquitto_sub on the status topics, a room without a window on the real
// audio layer (SDL's dummy driver), a private speech-dispatcher and real programs.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "host/RoomHost.h"
#include "main/RoomBuilder.h"
#include "mqtt/MqttClient.h"
#include "support/AudioQtPrinters.h"
#include "support/Broker.h"
#include "support/FormFixture.h"
#include "support/SoundFiles.h"
#include "support/SpeechServer.h"

namespace vuvedid::test {
namespace {

// Length in seconds of door.wav; the fx_finished timing checks derive their bounds from it: at
// least 400 ms and at most 2400 ms after the effect is sent.
constexpr double kFxSeconds = 0.4;

// One received message, with the moment this test first saw it.
struct Received {
  QString topic;
  // True only when the third '|' field is "1".
  bool retain = false;
  QByteArray payload;
  // Milliseconds since the owning Controller was built, taken when poll() first parsed the line,
  // so it can trail the real arrival by up to one polling interval.
  qint64 seenMs = 0;
  // Parsed again on every call; a payload that is not a JSON object, such as the bare "online",
  // gives an empty object.
  QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
  // Empty when the payload has no "event" key, so such messages never match an event name.
  QString event() const { return json().value(QStringLiteral("event")).toString(); }
};

// A controller: mosquitto_sub on a topic filter, each line parsed once and time-stamped.
class Controller {
 public:
  // The clock starts with the subscription, so seenMs and nowMs() share one origin and can be
  // subtracted.
  Controller(const Broker& broker, const QString& filter) : sub_(broker, filter) { clock_.start(); }
  // Parses only the lines past got_.size(), so each line is parsed and stamped once; this relies
  // on sub_.messages() returning every line so far, in order, growing only at its end.
  const QList<Received>& poll() {
    const QStringList lines = sub_.messages();
    for (qsizetype i = got_.size(); i < lines.size(); ++i) {
      // topic|qos|retain|length|payload: the payload may hold '|' itself.
      const QStringList parts = lines[i].split(QLatin1Char('|'));
      Received r;
      r.topic = parts.value(0);
      r.retain = parts.value(2) == QLatin1String("1");
      // The payload is everything after the fourth '|', joined back: "t|0|0|3|a|b" gives "a|b".
      // The length field at index 3 is not used.
      r.payload = parts.mid(4).join(QLatin1Char('|')).toUtf8();
      r.seenMs = clock_.elapsed();
      got_.append(r);
    }
    return got_;
  }
  qint64 nowMs() const { return clock_.elapsed(); }
  // The events so far, in the order they came.
  QList<Received> events(const QString& eventTopic) {
    QList<Received> out;
    for (const Received& r : poll())
      if (r.topic == eventTopic) out.append(r);
    return out;
  }
  // True once at least count events with this name have arrived on the topic; count 2 waits for a
  // second occurrence, even when an earlier one was already seen.
  bool waitForEvent(const QString& eventTopic, const QString& name, int count = 1, int ms = 8000) {
    return waitFor(
        [&] {
          int n = 0;
          for (const Received& r : events(eventTopic)) n += r.event() == name ? 1 : 0;
          return n >= count;
        },
        ms);
  }

 private:
  Subscriber sub_;
  QElapsedTimer clock_;
  QList<Received> got_;
};

// A room as the headless daemon runs it, unattended, on a broker.
class StatusRoom {
 public:
  // Lays out a temporary executable folder with two music folders and a signals folder, then
  // writes MQTT.ini there; extraIni is appended after [folder], so each test adds its own
  // sections.
  StatusRoom(const Broker& broker, const QByteArray& extraIni) {
    exeDir_ = dir_.path() + QLatin1Char('/');
    music_ = dir_.filePath(QStringLiteral("music"));
    signals_ = dir_.filePath(QStringLiteral("signals"));
    QDir().mkpath(music_ + QStringLiteral("/room1"));
    QDir().mkpath(music_ + QStringLiteral("/hall"));
    QDir().mkpath(signals_);
    // Long enough to be still playing when the show's reset cuts it.
    EXPECT_TRUE(toneFile(music_ + QStringLiteral("/room1/a.mp3"), 20));
    // A second track in room1, so the state later reports two tracks.
    EXPECT_TRUE(toneFile(music_ + QStringLiteral("/room1/b.mp3"), 0.8, 44100, 330));
    EXPECT_TRUE(toneFile(signals_ + QStringLiteral("/door.wav"), kFxSeconds, 44100, 880));
    QFile ini(exeDir_ + QStringLiteral("MQTT.ini"));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    // The first arg fills %1 with the broker's port; the two-string arg fills %2 and %3 in one
    // pass.
    ini.write(QStringLiteral("[MQTT]\nip=127.0.0.1\nport=%1\nlogin=room7\ntopic=room7/cmd\n"
                             "[folder]\nfolder_m=%2\nfolder_s=%3\n")
                  .arg(broker.port())
                  .arg(music_, signals_)
                  .toUtf8() +
              extraIni);
    ini.close();

    // The real back-ends, speech-dispatcher at the private server's address.
    server_.start();
    server_.exportAddress();
    RoomParts parts;
    parts.arguments = QStringList{QStringLiteral("start")};
    parts.exeDir = exeDir_;
    parts.terminate = [](int) {};
    // Collects box texts instead of showing them; icon and title are dropped.
    parts.problemSink = [this](BoxIcon, const QString&, const QString& text) { boxes << text; };
    room_ = std::make_unique<BuiltRoom>(std::move(parts));
    // EXPECT rather than ASSERT: a failure here is recorded while the room object is still built.
    EXPECT_TRUE(host().my_init());
    EXPECT_TRUE(host().checkLibraries());
  }
  // The form is closed while the room still exists, then the room goes before the speech server
  // and temporary folder it uses.
  ~StatusRoom() {
    host().FormClose();
    room_.reset();
  }
  RoomHost& host() { return room_->host(); }
  // Waits for the broker to log the SUBACK for client room7; only then do commands sent with
  // send() reach the room's subscription.
  bool subscribed(const Broker& broker) {
    return broker.waitForLog(QStringLiteral("Sending SUBACK to room7"), 10000);
  }
  QString spokenLog() const { return server_.spoken().join(QLatin1Char('\n')); }
  // Texts the room would have shown in message boxes, in order.
  QStringList boxes;

 private:
  QTemporaryDir dir_;
  QString exeDir_, music_, signals_;
  SpeechServer server_{/*speakSeconds=*/0.5};
  // Declared after dir_ and server_, so even without the destructor's reset it would be destroyed
  // before them.
  std::unique_ptr<BuiltRoom> room_;
};

// Publishes to the topic named in MQTT.ini and returns the exit status of mosquitto_pub, 0 meaning
// it was sent.
int send(const Broker& broker, const QString& command) {
  return mosquittoPub(
      broker, {QStringLiteral("-t"), QStringLiteral("room7/cmd"), QStringLiteral("-m"), command});
}

// The same topic results whether [status] topic ends in '/' or not: the first two tests use both
// forms.
const QString kEvents = QStringLiteral("room7/status/event");

TEST(RoomStatus, AShortShowIsReportedEventByEventInOrder) {
  Broker broker;
  // Both subscribers exist before the room connects, so its first availability, state and will
  // messages are not missed.
  Controller controller(broker, QStringLiteral("room7/status/#"));
  Controller will(broker, QStringLiteral("Will"));
  StatusRoom room(broker, "[status]\ntopic=room7/status/\n");
  ASSERT_TRUE(room.subscribed(broker));

  // Connected: online, the old will cleared, the state retained, and already the room's own
  // (its starting volume), not an empty one.
  ASSERT_TRUE(waitFor(
      [&] {
        // Availability must be the retained plain text "online"; the state only has to appear
        // once.
        bool online = false, state = false;
        for (const Received& r : controller.poll()) {
          online |= r.topic == QStringLiteral("room7/status/availability") &&
                    r.payload == "online" && r.retain;
          state |= r.topic == QStringLiteral("room7/status/state");
        }
        return online && state;
      },
      5000));
  // Checks the first state message, which must already carry the room's volume of 60.
  for (const Received& r : controller.poll())
    if (r.topic == QStringLiteral("room7/status/state")) {
      EXPECT_EQ(r.json().value("volume").toInt(), 60) << r.payload.constData();
      break;
    }
  // The room clears its will topic with an empty retained message, which must be the first thing
  // seen there.
  ASSERT_TRUE(waitFor([&] { return !will.poll().isEmpty(); }, 3000));
  EXPECT_TRUE(will.poll().first().payload.isEmpty());
  EXPECT_TRUE(will.poll().first().retain);

  ASSERT_EQ(send(broker, QStringLiteral("play:room1")), 0);
  ASSERT_TRUE(controller.waitForEvent(kEvents, QStringLiteral("track_started")));
  // Taken before publishing, so the measured span includes the broker round trip.
  const qint64 fxSentMs = controller.nowMs();
  ASSERT_EQ(send(broker, QStringLiteral("fx:80!door.wav")), 0);
  ASSERT_TRUE(controller.waitForEvent(kEvents, QStringLiteral("fx_finished")));
  // A missing file yields only a command event with an error and no fx events, as the expected
  // list shows.
  ASSERT_EQ(send(broker, QStringLiteral("fx:50!missing.wav")), 0);
  ASSERT_EQ(send(broker, QStringLiteral("speak:Hello")), 0);
  ASSERT_TRUE(controller.waitForEvent(kEvents, QStringLiteral("speech_finished")));
  ASSERT_EQ(send(broker, QStringLiteral("cmdstr:/bin/true now")), 0);
  ASSERT_TRUE(controller.waitForEvent(kEvents, QStringLiteral("program_started")));
  ASSERT_EQ(send(broker, QStringLiteral("fx:70!door.wav")), 0);
  // Waits for the second fx_started, the one for this door.wav.
  ASSERT_TRUE(controller.waitForEvent(kEvents, QStringLiteral("fx_started"), 2));
  ASSERT_EQ(send(broker, QStringLiteral("reset")), 0);
  // The reset reports the playing effect as stopped; the 20 s track is cut too.
  ASSERT_TRUE(controller.waitForEvent(kEvents, QStringLiteral("fx_stopped")));
  // Leaves time for late messages, so a stray fx_finished after the reset would still be counted
  // below.
  spin(300);

  const QList<Received> events = controller.events(kEvents);
  QStringList names;
  for (const Received& e : events) {
    EXPECT_FALSE(e.retain) << e.payload.constData();
    // A track of the room may end and the next start at any point of the show.
    if (!e.event().startsWith(QLatin1String("track_"))) names << e.event();
  }
  EXPECT_EQ(names,
            (QStringList{"command", "command", "fx_started", "fx_finished", "command", "command",
                         "speech_started", "speech_finished", "command", "program_started",
                         "command", "fx_started", "command", "fx_stopped"}))
      << names.join(QLatin1Char(' ')).toStdString();

  // Returns the first event with this name and, when text is given, this "text" field; an empty
  // Received if none, so its checks fail on empty values instead of crashing.
  auto first = [&](const QString& name, const QString& text = {}) {
    for (const Received& e : events)
      if (e.event() == name &&
          (text.isEmpty() || e.json().value(QStringLiteral("text")).toString() == text))
        return e;
    return Received{};
  };
  EXPECT_EQ(first("command", "play:room1").json().value("result").toString(), "ok");
  const QJsonObject track = first("track_started").json();
  EXPECT_EQ(track.value("room").toString(), "room1");
  EXPECT_TRUE(track.value("file").toString().endsWith(".mp3"));

  const Received fxStarted = first("fx_started");
  // The event counts slots from 1, while the state's fx array below puts door.wav at index 0.
  EXPECT_EQ(fxStarted.json().value("slot").toInt(), 1);
  EXPECT_EQ(fxStarted.json().value("file").toString(), "door.wav");
  EXPECT_EQ(fxStarted.json().value("volume").toInt(), 80);
  const Received fxFinished = first("fx_finished");
  EXPECT_EQ(fxFinished.json().value("slot").toInt(), 1);
  EXPECT_EQ(fxFinished.json().value("file").toString(), "door.wav");
  // Never before the sound has played its length; a generous bound after it (the tight
  // figure is the benchmark's).
  EXPECT_GE(fxFinished.seenMs - fxSentMs, qint64(kFxSeconds * 1000));
  EXPECT_LE(fxFinished.seenMs - fxSentMs, qint64(kFxSeconds * 1000) + 2000);

  const QJsonObject missing = first("command", "fx:50!missing.wav").json();
  EXPECT_EQ(missing.value("result").toString(), "error");
  EXPECT_EQ(missing.value("error").toString(), QStringLiteral("Файл не существует"));
  EXPECT_EQ(first("speech_started").json().value("text").toString(), "Hello");
  EXPECT_GT(first("program_started").json().value("pid").toInteger(), 0);
  EXPECT_EQ(first("program_started").json().value("path").toString(), "/bin/true");
  EXPECT_EQ(first("fx_stopped").json().value("file").toString(), "door.wav");
  // A cut effect must be reported only as fx_stopped, not also as finished.
  EXPECT_EQ(names.count(QStringLiteral("fx_finished")), 1)
      << "the effect cut by the reset was also reported finished";

  // The last state, retained: everything silent after the reset, the music too although
  // its track had not ended.
  QJsonObject state;
  // Keeps the last state message; every one of them must be retained.
  for (const Received& r : controller.poll())
    if (r.topic == QStringLiteral("room7/status/state")) {
      EXPECT_TRUE(r.retain);
      state = r.json();
    }
  EXPECT_EQ(state.value("room").toString(), "room1");
  // a.mp3 and b.mp3.
  EXPECT_EQ(state.value("tracks").toInt(), 2);
  EXPECT_EQ(state.value("music").toString(), "stopped");
  EXPECT_FALSE(state.value("speaking").toBool());
  const QJsonArray fx = state.value("fx").toArray();
  // Four effect slots are reported whether in use or not.
  ASSERT_EQ(fx.size(), 4);
  EXPECT_EQ(fx[0].toObject().value("file").toString(), "door.wav");
  EXPECT_FALSE(fx[0].toObject().value("playing").toBool());
}

TEST(RoomStatus, EachCommandSaysOkOrTheErrorTheRoomShowsOrLogs) {
  Broker broker;
  Controller controller(broker, kEvents);
  // /bin/true is allowed; /usr/bin/env is not.
  StatusRoom room(broker, "[status]\ntopic=room7/status\n[launch]\nallow=/bin/true\n");
  ASSERT_TRUE(room.subscribed(broker));
  const struct {
    QString command;
    QString error;  // empty: ok
  } rows[] = {
      {QStringLiteral("next"), {}},
      {QStringLiteral("volume:abc"), QStringLiteral("'abc' is not a valid integer value.")},
      {QStringLiteral("fx:80!missing.wav"), QStringLiteral("Файл не существует")},
      {QStringLiteral("cmdstr:/bin/true now"), {}},
      {QStringLiteral("cmdstr:/usr/bin/env now"),
       QStringLiteral("cmdstr: \"/usr/bin/env\" is not in [launch] allow, not started")},
      {QStringLiteral("play:nosuchroom"), QStringLiteral("The specified file was not found.")},
  };
  // Counts commands sent; waiting for the sent-th command event ties each row to its own reply.
  int sent = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command.toStdString());
    ASSERT_EQ(send(broker, row.command), 0);
    ASSERT_TRUE(controller.waitForEvent(kEvents, QStringLiteral("command"), ++sent));
    QJsonObject got;
    // Keeps the last command event, the reply to the row just sent.
    for (const Received& e : controller.events(kEvents))
      if (e.event() == QLatin1String("command")) got = e.json();
    EXPECT_EQ(got.value(QStringLiteral("text")).toString(), row.command);
    if (row.error.isEmpty()) {
      EXPECT_EQ(got.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
      EXPECT_FALSE(got.contains(QStringLiteral("error")));
    } else {
      EXPECT_EQ(got.value(QStringLiteral("result")).toString(), QStringLiteral("error"));
      EXPECT_EQ(got.value(QStringLiteral("error")).toString(), row.error);
    }
  }
  // Lets the program events arrive: the started one, and the failure for the program that is not
  // allowed, each with its path.
  spin(200);
  QStringList programs;
  for (const Received& e : controller.events(kEvents))
    if (e.event().startsWith(QLatin1String("program_")))
      programs << e.event() + QLatin1Char(' ') + e.json().value(QStringLiteral("path")).toString();
  EXPECT_EQ(programs, (QStringList{QStringLiteral("program_started /bin/true"),
                                   QStringLiteral("program_failed /usr/bin/env")}));
}

TEST(RoomStatus, DiscoveryMakesTheRoomOneDeviceAndIsSentAgainWhenHomeAssistantReturns) {
  Broker broker;
  // Subscribed before the room starts, so the first, partial configs are received as well.
  Controller ha(broker, QStringLiteral("homeassistant/#"));
  Controller controller(broker, kEvents);
  StatusRoom room(broker, "[status]\ntopic=room7/status\ndiscovery=1\n");
  ASSERT_TRUE(room.subscribed(broker));
  // Every config message received so far, repeats included.
  auto configs = [&] {
    QList<Received> out;
    for (const Received& r : ha.poll())
      if (r.topic.endsWith(QLatin1String("/config"))) out.append(r);
    return out;
  };
  // The rooms are listed off the GUI thread: the configs go out again with them.
  ASSERT_TRUE(waitFor(
      [&] {
        // Waits for a room select carrying both music folders, the config sent after the rooms are
        // listed.
        for (const Received& r : configs())
          if (r.topic.startsWith(QLatin1String("homeassistant/select/")) &&
              r.json().value(QStringLiteral("options")).toArray().size() == 2)
            return true;
        return false;
      },
      8000));
  // The last config per topic, so repeated sends collapse into nine entries.
  QHash<QString, QJsonObject> latest;
  for (const Received& r : configs()) {
    EXPECT_TRUE(r.retain) << r.topic.toStdString();
    latest[r.topic] = r.json();
  }
  EXPECT_EQ(latest.size(), 9) << QStringList(latest.keys()).join(QLatin1Char(' ')).toStdString();
  for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    const QJsonObject& c = it.value();
    EXPECT_FALSE(c.value(QStringLiteral("unique_id")).toString().isEmpty());
    EXPECT_TRUE(c.value(QStringLiteral("device")).isObject());
    EXPECT_EQ(c.value(QStringLiteral("availability"))
                  .toArray()
                  .first()
                  .toObject()
                  .value(QStringLiteral("topic")),
              QStringLiteral("room7/status/availability"));
    // Sensors take no commands; every other entity must post to the room's command topic.
    if (!it.key().startsWith(QLatin1String("homeassistant/sensor/"))) {
      EXPECT_EQ(c.value(QStringLiteral("command_topic")).toString(), QStringLiteral("room7/cmd"));
    }
  }
  const QJsonObject select = latest.value(QStringLiteral("homeassistant/select/room7/room/config"));
  // The folders are listed in name order.
  EXPECT_EQ(select.value(QStringLiteral("options")).toArray(),
            (QJsonArray{QStringLiteral("hall"), QStringLiteral("room1")}));

  // Home Assistant restarted: it says so, the configs come again, and the word is no command.
  const qsizetype before = configs().size();
  ASSERT_EQ(mosquittoPub(broker, {QStringLiteral("-t"), QStringLiteral("homeassistant/status"),
                                  QStringLiteral("-m"), QStringLiteral("online")}),
            0);
  // A restart of Home Assistant must bring at least a full set of nine configs again.
  EXPECT_TRUE(waitFor([&] { return configs().size() >= before + 9; }, 5000));
  spin(200);
  // The "online" on homeassistant/status must not be handled as a command, so no command event
  // appears.
  EXPECT_TRUE(controller.events(kEvents).isEmpty());
}

TEST(RoomStatus, WithoutTheKeyTheRoomPublishesNothingMore) {
  Broker broker;
  // '#' matches every topic except those starting with '$', such as the broker's own $SYS.
  Controller everything(broker, QStringLiteral("#"));
  // No [status] section.
  StatusRoom room(broker, "");
  ASSERT_TRUE(room.subscribed(broker));
  ASSERT_EQ(send(broker, QStringLiteral("fx:80!door.wav")), 0);
  spin(1500);
  QStringList topics;
  for (const Received& r : everything.poll()) topics << r.topic;
  topics.removeDuplicates();
  // Only the test's own command: the room published nothing, not even availability.
  EXPECT_EQ(topics, QStringList{QStringLiteral("room7/cmd")});
}

}  // namespace
}  // namespace vuvedid::test
