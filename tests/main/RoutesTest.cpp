// A room whose MQTT.ini routes its sounds to named outputs, built as the program builds it and
// played on a private PulseAudio server with three null sinks: "room" (the server's default),
// "phone" and "hall". What each sink's monitor records says where a sound came out.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <optional>

#include "host/RoomHost.h"
#include "main/RoomBuilder.h"
#include "support/Broker.h"
#include "support/FormFixture.h"
#include "support/PipeWireStack.h"
#include "support/PulseServer.h"
#include "support/ScopedEnv.h"
#include "support/SoundFiles.h"

namespace vuvedid::test {
namespace {

constexpr int kRate = 44100;
const QString kSinkFormat = QStringLiteral("format=float32le rate=44100 channels=2");
// A tone at half scale has an RMS of about 0.35; a sink that plays nothing records zeros.
constexpr double kHeard = 0.1;
constexpr double kSilent = 0.005;

std::int64_t nowMs() { return SinkRecorder::nowMs(); }
void pause(int ms) {
  waitFor([] { return false; }, ms);
}
// Until the monitor delivers: an idle null sink starts late.
bool recording(const SinkRecorder& r) {
  return r.started() && waitFor([&] { return r.rms(nowMs() - 200, nowMs() + 1) >= 0; }, 5000);
}
// The level since `from`, up to now.
double since(const SinkRecorder& r, std::int64_t from) { return r.rms(from, nowMs() + 1); }

// Run on PulseAudio and on PipeWire (its own protocol, the pulse server beside it for pactl
// and the recorders).
class RoutesTest : public ::testing::TestWithParam<const char*> {
 protected:
  bool onPipeWire() const { return std::strcmp(GetParam(), "pipewire") == 0; }

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The room's speech layer must neither reach nor start a speech server of the machine's.
    speech.emplace("SPEECHD_ADDRESS",
                   QStringLiteral("unix_socket:") + dir.filePath(QStringLiteral("no-speech.sock")));
    if (onPipeWire()) {
      if (!PipeWireStack::installed())
        GTEST_SKIP() << "pipewire, wireplumber, pulseaudio-utils or dbus is not installed "
                        "(scripts/deps.sh test)";
      stack.emplace(dir.path());
      runtime.emplace("PIPEWIRE_RUNTIME_DIR", dir.path().toUtf8());
      if (!stack->startDaemon() || !stack->startSession())
        GTEST_SKIP() << "a private PipeWire cannot run here";
      socket = stack->pulseSocket();
    } else {
      if (!PulseServer::installed())
        GTEST_SKIP() << "pulseaudio is not installed (scripts/deps.sh test)";
      pulse.emplace(dir.path(), QStringLiteral("sink_name=room ") + kSinkFormat);
      if (!pulse->start()) GTEST_SKIP() << "a private pulseaudio server cannot run here";
      socket = pulse->socket();
    }
    server.emplace("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
    for (const char* sink : {"phone", "hall"}) ASSERT_TRUE(loadSink(QString::fromLatin1(sink)));
    ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), QStringLiteral("room")}));
    music = dir.filePath(QStringLiteral("music"));
    effects = dir.filePath(QStringLiteral("signals"));
    for (const char* sub : {"music/room1", "signals/phone", "signals/radio"})
      ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(sub)));
    ASSERT_TRUE(toneFile(music + QStringLiteral("/room1/theme.mp3"), 8, kRate, 220));
    ASSERT_TRUE(toneFile(effects + QStringLiteral("/door.wav"), 0.6, kRate, 880));
    ASSERT_TRUE(toneFile(effects + QStringLiteral("/phone/ring.wav"), 1.5, kRate, 660));
    ASSERT_TRUE(toneFile(effects + QStringLiteral("/radio/news.wav"), 4, kRate, 550));
  }
  void TearDown() override {
    if (room) room->host().FormClose();
    room.reset();
  }

  std::optional<QString> pactl(const QStringList& args) const { return pactlAt(socket, args); }
  // Loads a null sink; its module's index, for unloading it again.
  std::optional<QString> loadSink(const QString& name) {
    const auto index =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
               QStringLiteral("sink_name=") + name + QLatin1Char(' ') + kSinkFormat});
    if (!index) return std::nullopt;
    return index->trimmed();
  }

  // The room with MQTT.ini made of the folders, the server's own output and `extra`.
  void startRoom(const QByteArray& extra, const QStringList& arguments = {}) {
    QFile ini(dir.filePath(QStringLiteral("MQTT.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[MQTT]\nip=127.0.0.1\nport=%1\nlogin=room7\ntopic=room7/cmd\n"
                             "[folder]\nfolder_m=%2\nfolder_s=%3\n[protokol]\nlog=1\n"
                             "[audio]\noutput=%4\n")
                  .arg(brokerPort)
                  .arg(music, effects,
                       onPipeWire() ? QStringLiteral("pipewire") : QStringLiteral("pulse"))
                  .toUtf8() +
              extra);
    ini.close();
    RoomParts parts;
    parts.arguments = arguments;
    parts.exeDir = dir.path() + QLatin1Char('/');
    parts.terminate = [](int) {};
    parts.problemSink = [this](BoxIcon, const QString&, const QString& text) { boxes << text; };
    room = std::make_unique<BuiltRoom>(std::move(parts));
    ASSERT_TRUE(host().my_init());
    ASSERT_TRUE(host().checkLibraries());
  }
  RoomHost& host() { return room->host(); }
  void run(const QString& command) { host().CommandsRun(command); }
  // System log lines that mention text.
  QStringList logLines(const QString& text) const {
    return room->host().logs.lines(LogBox::System).filter(text);
  }

  QTemporaryDir dir;
  std::optional<PulseServer> pulse;
  std::optional<PipeWireStack> stack;
  std::optional<ScopedEnv> speech, runtime, server;
  QString socket;
  QString music, effects;
  int brokerPort = 1;
  std::unique_ptr<BuiltRoom> room;
  QStringList boxes;
};

// Each sound on the sink its route names, and on no other; what has no route plays on the
// room's own (default) output. Without [route] everything plays there, as it always did.
TEST_P(RoutesTest, EachSoundIsHeardOnItsRoutesSinkAndNowhereElse) {
  struct Row {
    const char* routes;   // the [route] section, or nothing
    const char* command;  // what the room is told
    const char* heardOn;
  } rows[] = {
      {"[route]\nmusic=hall\nphone=phone\n", "fx:100!phone/ring.wav", "phone"},
      {"[route]\nmusic=hall\nphone=phone\n", "fx:100!door.wav", "room"},
      {"[route]\nmusic=hall\nphone=phone\n", "play:room1", "hall"},
      {"[route]\nsignals=hall\nPhone=phone\n", "fx:100!door.wav", "hall"},
      {"[route]\nsignals=hall\nPhone=phone\n", "fx:100!phone/ring.wav", "phone"},
      {"[route]\nsignals=hall\nPhone=phone\n", "play:room1", "room"},
      {"", "fx:100!phone/ring.wav", "room"},
      {"", "play:room1", "room"},
  };
  SinkRecorder roomSink(socket, QStringLiteral("room"));
  SinkRecorder phone(socket, QStringLiteral("phone"));
  SinkRecorder hall(socket, QStringLiteral("hall"));
  ASSERT_TRUE(recording(roomSink) && recording(phone) && recording(hall));
  const struct {
    const char* name;
    SinkRecorder* rec;
  } sinks[] = {{"room", &roomSink}, {"phone", &phone}, {"hall", &hall}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.routes) + row.command);
    startRoom(row.routes);
    const std::int64_t from = nowMs();
    run(QString::fromUtf8(row.command));
    pause(2000);  // the music starts at its player's next tick, up to a second on
    run(QStringLiteral("reset"));
    pause(300);
    for (const auto& sink : sinks) {
      const double level = since(*sink.rec, from);
      if (std::strcmp(sink.name, row.heardOn) == 0)
        EXPECT_GT(level, kHeard) << sink.name;
      else
        EXPECT_LT(level, kSilent) << sink.name;
    }
    host().FormClose();
    room.reset();
  }
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// The music on one sink gives way to an effect on another, and comes back after it.
TEST_P(RoutesTest, MusicDucksForAnEffectOnAnotherOutput) {
  SinkRecorder hall(socket, QStringLiteral("hall"));
  SinkRecorder phone(socket, QStringLiteral("phone"));
  ASSERT_TRUE(recording(hall) && recording(phone));
  startRoom("[volume]\nduck=20\n[route]\nmusic=hall\nphone=phone\n");
  run(QStringLiteral("play:room1"));
  pause(1600);
  std::int64_t t = nowMs();
  pause(400);
  const double full = since(hall, t);
  ASSERT_GT(full, kHeard);
  const std::int64_t ring = nowMs();
  run(QStringLiteral("fx:100!phone/ring.wav"));
  pause(500);
  t = nowMs();
  pause(500);
  EXPECT_NEAR(since(hall, t), full * 0.2, full * 0.08);
  EXPECT_GT(since(phone, ring), kHeard);
  pause(1800);  // the ring ends, the music rises again
  t = nowMs();
  pause(300);
  EXPECT_NEAR(since(hall, t), full, full * 0.1);
}

// A route to a sink the server does not have plays on the default, says so in one line of the
// system log (no box), and moves to the sink, while it plays, as soon as the sink is made.
TEST_P(RoutesTest, AMissingSinkFallsBackWithOneLineAndIsUsedOnceItAppears) {
  SinkRecorder roomSink(socket, QStringLiteral("room"));
  ASSERT_TRUE(recording(roomSink));
  startRoom("[route]\nradio=radio\n");
  const QString radioLines = QStringLiteral("\"radio\"");
  run(QStringLiteral("fx:100!radio/news.wav"));
  EXPECT_TRUE(roomSink.waitForLevel(kHeard, false, 3000));
  ASSERT_TRUE(waitFor([&] { return !logLines(radioLines).isEmpty(); }, 2000));
  EXPECT_EQ(logLines(radioLines).size(), 1) << logLines(radioLines).join('\n').toStdString();

  ASSERT_TRUE(loadSink(QStringLiteral("radio")));
  SinkRecorder radio(socket, QStringLiteral("radio"));
  ASSERT_TRUE(radio.started());
  EXPECT_TRUE(radio.waitForLevel(kHeard, false, 3000));
  EXPECT_TRUE(roomSink.waitForLevel(kSilent, true, 1000));
  EXPECT_TRUE(waitFor([&] { return logLines(radioLines).size() >= 2; }, 1000));
  EXPECT_EQ(logLines(radioLines).size(), 2) << logLines(radioLines).join('\n').toStdString();
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// The routed sink goes away while its effect plays: the rest of it is heard on the default,
// with one line; the effect after it plays on the default too, without another line.
TEST_P(RoutesTest, ASinkRemovedWhilePlayingHandsItsSoundToTheDefault) {
  const std::optional<QString> module = loadSink(QStringLiteral("radio"));
  ASSERT_TRUE(module);
  SinkRecorder roomSink(socket, QStringLiteral("room"));
  ASSERT_TRUE(recording(roomSink));
  startRoom("[route]\nradio=radio\n");
  const QString radioLines = QStringLiteral("\"radio\"");
  {
    SinkRecorder radio(socket, QStringLiteral("radio"));
    ASSERT_TRUE(recording(radio));
    run(QStringLiteral("fx:100!radio/news.wav"));
    EXPECT_TRUE(radio.waitForLevel(kHeard, false, 3000));
  }
  EXPECT_LT(since(roomSink, nowMs() - 300), kSilent);
  EXPECT_TRUE(logLines(radioLines).isEmpty());
  ASSERT_TRUE(pactl({QStringLiteral("unload-module"), *module}));
  EXPECT_TRUE(roomSink.waitForLevel(kHeard, false, 3000));
  EXPECT_TRUE(waitFor([&] { return !logLines(radioLines).isEmpty(); }, 2000));
  run(QStringLiteral("reset"));
  EXPECT_TRUE(roomSink.waitForLevel(kSilent, true, 2000));
  run(QStringLiteral("fx:100!radio/news.wav"));
  EXPECT_TRUE(roomSink.waitForLevel(kHeard, false, 3000));
  EXPECT_EQ(logLines(radioLines).size(), 1) << logLines(radioLines).join('\n').toStdString();
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// The server comes after the room: Init waits for it once (not once more per route), and the
// routed outputs start by themselves when it answers, each on its own sink.
TEST_P(RoutesTest, ARoomStartedBeforeItsServerWaitsOnceAndRoutesWhenTheServerComes) {
  if (onPipeWire())
    stack->stop();
  else
    pulse->kill();
  QElapsedTimer started;
  started.start();
  startRoom("[route]\nphone=phone\nhall=hall\nradio=radio\n");
  EXPECT_LT(started.elapsed(), 3500);
  if (onPipeWire())
    ASSERT_TRUE(stack->startDaemon() && stack->startSession());
  else
    ASSERT_TRUE(pulse->start());
  ASSERT_TRUE(loadSink(QStringLiteral("phone")));
  SinkRecorder phone(socket, QStringLiteral("phone"));
  ASSERT_TRUE(recording(phone));
  // Whether the routed output found its sink at once or moves to it once it is there.
  EXPECT_TRUE(waitFor(
      [&] {
        run(QStringLiteral("fx:100!phone/ring.wav"));
        return phone.waitForLevel(kHeard, false, 1000);
      },
      8000));
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// With the status topic on, a routed effect's fx_started event and its slot in the state name
// the sink it sounds on; an effect on the room's own output has no such field.
TEST_P(RoutesTest, TheStatusNamesTheOutputOfARoutedEffect) {
  Broker broker;
  brokerPort = broker.port();
  Subscriber events(broker, QStringLiteral("room7/status/#"));
  startRoom("[status]\ntopic=room7/status\n[route]\nphone=phone\n", {QStringLiteral("start")});
  ASSERT_TRUE(waitFor(
      [&] { return events.messages().join('\n').contains(QStringLiteral("\"online\":true")); },
      8000));
  run(QStringLiteral("fx:100!phone/ring.wav"));
  run(QStringLiteral("fx:100!door.wav"));
  QJsonObject phoneStarted, doorStarted, state;
  waitFor(
      [&] {
        for (const QString& line : events.messages()) {
          const QStringList parts = line.split(QLatin1Char('|'));
          const QJsonObject o =
              QJsonDocument::fromJson(parts.mid(4).join(QLatin1Char('|')).toUtf8()).object();
          if (o.value(QStringLiteral("event")) == QStringLiteral("fx_started"))
            (o.value(QStringLiteral("file")) == QStringLiteral("ring.wav") ? phoneStarted
                                                                           : doorStarted) = o;
          if (parts.value(0) == QStringLiteral("room7/status/state") &&
              o.value(QStringLiteral("fx"))
                      .toArray()
                      .at(1)
                      .toObject()
                      .value(QStringLiteral("playing")) == true)
            state = o;
        }
        return !phoneStarted.isEmpty() && !doorStarted.isEmpty() && !state.isEmpty();
      },
      5000);
  EXPECT_EQ(phoneStarted.value(QStringLiteral("output")).toString(), QStringLiteral("phone"));
  EXPECT_FALSE(doorStarted.contains(QStringLiteral("output")));
  const QJsonArray fx = state.value(QStringLiteral("fx")).toArray();
  EXPECT_EQ(fx.at(0).toObject().value(QStringLiteral("output")).toString(),
            QStringLiteral("phone"));
  EXPECT_FALSE(fx.at(1).toObject().contains(QStringLiteral("output")));
}

INSTANTIATE_TEST_SUITE_P(Servers, RoutesTest, ::testing::Values("pulse", "pipewire"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace vuvedid::test
