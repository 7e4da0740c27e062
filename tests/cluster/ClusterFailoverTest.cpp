// A room on a RabbitMQ cluster of three nodes (the MQTT plugin, durable queues of type
// quorum), knowing the other two as its failover nodes. The node the room is on is killed
// (kill -9): the room is on another node, subscribed, and a controller's command sent to the
// third node runs; what the room owns (availability, state) is retained again on the node it
// moved to; a room started while its first node is down comes up on the next; a headless room
// writes one line per move; the user's Disconnect still stops everything.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <utility>

#include "mqtt/MqttClient.h"
#include "support/AppFiles.h"
#include "support/Broker.h"
#include "support/FormFixture.h"
#include "support/RabbitCluster.h"

using namespace vuvedid;
using namespace vuvedid::test;

namespace {

// Without "quorum" a kept session's durable queue lives on one node, and while that node is
// down no other node lets the same client subscribe again; the README says so.
RabbitCluster& cluster() {
  static RabbitCluster c(
      {QStringLiteral("room-q0"), QStringLiteral("room-q1"), QStringLiteral("room-headless")},
      {QStringLiteral("mqtt.durable_queue_type = quorum")});
  return c;
}

int port(int node) { return cluster().mqttPort(node); }

QString nodeText(int node) { return QStringLiteral("127.0.0.1:%1").arg(port(node)); }

QString moved(int node) {
  return QStringLiteral("Failover: connected to %1 (node %2 of 3)")
      .arg(nodeText(node))
      .arg(node + 1);
}

// MQTT.ini of a room whose first node is node a, the others its failover nodes.
QByteArray settings(const QString& login) {
  return "[MQTT]\nip=127.0.0.1\nport=" + QByteArray::number(port(0)) + "\nlogin=" + login.toUtf8() +
         "\npassword=" + RabbitCluster::kPassword + "\ntopic=" + login.toUtf8() +
         "/cmd\nchbx_act=1\nreconnect=1\nfailover=" + nodeText(1).toUtf8() + ";" +
         nodeText(2).toUtf8() + "\n[protokol]\nlog=1\n[status]\ntopic=" + login.toUtf8() +
         "/status\n";
}

// The first retained message a controller connecting to the node now gets on topic, or
// nothing.
QString retained(int node, const QString& topic) {
  ChildProcess sub(QStringLiteral("/usr/bin/mosquitto_sub"),
                   {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(port(node)), QStringLiteral("-t"), topic, QStringLiteral("-C"),
                    QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("3")},
                   false, true);
  sub.wait(6000);
  return QString::fromUtf8(sub.readAvailable()).trimmed();
}

// A controller on node sends text at QoS 1 to the room's command topic.
bool send(int node, const QString& login, const QString& text) {
  return mosquittoPub(port(node), {QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"),
                                   login + QStringLiteral("/cmd"), QStringLiteral("-m"), text}) ==
         0;
}

// Leaves the cluster whole for the next test.
void restartIfDown(int node, bool down) {
  if (down) {
    EXPECT_TRUE(cluster().restart(node)) << cluster().log().toStdString();
  }
}

// A window room, started unattended.
struct WindowRoom {
  WindowRoom(const QString& login, int subQos, bool clean)
      : f(options(login)), form(f.form()), mqtt(*form.mqtt), login(login) {
    // The session options of the debug tab, set before the start's connect and subscribe.
    form.cxrg_SubQoS->setItemIndex(subQos);
    form.CleanBox2->setChecked(clean);
  }
  static FormOptions options(const QString& login) {
    FormOptions o;
    o.arguments = QStringList{QStringLiteral("start")};
    o.prepare = [login](const QString& exeDir) {
      writeFileOrFail(exeDir + QStringLiteral("MQTT.ini"), settings(login));
    };
    return o;
  }
  QStringList sysLog() const { return linesOf(form.memo2); }
  qsizetype count(const QString& prefix) const {
    qsizetype n = 0;
    for (const QString& l : sysLog()) n += l.startsWith(prefix) ? 1 : 0;
    return n;
  }
  bool subscribedOn(int node, qsizetype acksBefore, int ms) {
    return waitFor(
        [&] {
          return mqtt.f_connected && mqtt.currentNode().port == port(node) &&
                 count(QStringLiteral("Callback_on_subscribe")) > acksBefore;
        },
        ms);
  }
  // A controller on node sends a command; true once it ran.
  bool runs(int node, const QString& word) {
    return send(node, login, QStringLiteral("speak:") + word) &&
           waitFor([&] { return f.speech.spoken.contains(word); }, 5000);
  }

  FormFixture f;
  TForm_player& form;
  MqttClient& mqtt;
  QString login;
};

}  // namespace

TEST(ClusterFailover, TheRoomMovesToASurvivingNodeSubscribedAndRepublishesWhatItOwns) {
  ASSERT_TRUE(cluster().ok()) << cluster().log().toStdString();
  const struct {
    const char* name;
    QString login;
    int subQos;
    bool clean;
  } cases[] = {
      // The designed session options: a kept session, QoS 0.
      {"kept session, QoS 0", QStringLiteral("room-q0"), 0, false},
      // A kept session at QoS 1 subscribes through a durable queue.
      {"kept session, QoS 1", QStringLiteral("room-q1"), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowRoom room(c.login, c.subQos, c.clean);
    ASSERT_TRUE(room.subscribedOn(0, 0, 15000)) << room.sysLog().join('\n').toStdString();
    ASSERT_TRUE(room.runs(2, QStringLiteral("before")));

    const qsizetype acks = room.count(QStringLiteral("Callback_on_subscribe"));
    ASSERT_TRUE(cluster().kill(0));
    const bool back = room.subscribedOn(1, acks, 10000);
    EXPECT_TRUE(back) << room.sysLog().join('\n').toStdString();
    if (back) {
      EXPECT_TRUE(room.sysLog().contains(moved(1)));
      EXPECT_TRUE(room.runs(2, QStringLiteral("after the move")));
      // Node a took the room's retained messages with it; a controller new on node b finds
      // them again there.
      EXPECT_EQ(retained(1, c.login + QStringLiteral("/status/availability")),
                QStringLiteral("online"));
      EXPECT_TRUE(retained(1, c.login + QStringLiteral("/status/state"))
                      .contains(QStringLiteral("\"online\":true")));
      EXPECT_TRUE(room.f.boxes.boxes.empty()) << room.f.boxes.texts().join('\n').toStdString();

      // The user's Disconnect ends it all, on whichever node.
      room.form.guarded([&] { room.form.btnDisconnectClick(); });
      EXPECT_TRUE(waitFor([&] { return !room.mqtt.f_connected; }, 3000));
      const qsizetype connects = room.count(QStringLiteral("Callback_on_connect"));
      spin(3000);
      EXPECT_FALSE(room.mqtt.f_connected);
      EXPECT_FALSE(room.mqtt.retryPending());
      EXPECT_EQ(room.count(QStringLiteral("Callback_on_connect")), connects);
    }
    restartIfDown(0, true);
  }
}

// The headless room, started while its first node is down, comes up on the next; the node
// it is on killed later, it goes on to the third. One journal line per move.
TEST(ClusterFailover, AHeadlessRoomStartedWhileItsFirstNodeIsDownComesUpOnTheNext) {
  ASSERT_TRUE(cluster().ok()) << cluster().log().toStdString();
  const QString login = QStringLiteral("room-headless");
  ASSERT_TRUE(cluster().kill(0));
  bool aDown = true, bDown = false;

  QTemporaryDir dir;
  const QString exe = dir.filePath(QStringLiteral("vuvedid-headless"));
  ASSERT_TRUE(QFile::copy(
      QFileInfo(QStringLiteral(VUVEDID_EXE)).absolutePath() + QStringLiteral("/vuvedid-headless"),
      exe));
  writeFileOrFail(dir.filePath(QStringLiteral("MQTT.ini")), settings(login));
  const QString journal = dir.filePath(QStringLiteral("journal"));
  ChildProcess room(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("exec \"$0\" 2>\"$1\""), exe, journal});
  ASSERT_TRUE(room.started());
  auto moves = [&] {
    QStringList out;
    for (const QString& l : QString::fromUtf8(readBytes(journal)).split('\n'))
      if (l.contains(QStringLiteral("Failover:"))) out << l;
    return out;
  };
  // A command runs: its event comes back on the status topic (sent again until the room
  // has subscribed).
  auto runs = [&](int node, const QString& volume) {
    ChildProcess events(
        QStringLiteral("/usr/bin/mosquitto_sub"),
        {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
         QString::number(port(2)), QStringLiteral("-t"), login + QStringLiteral("/status/event")},
        false, true);
    QByteArray seen;
    return waitFor(
        [&] {
          seen += events.readAvailable();
          if (seen.contains("\"text\":\"volume:" + volume.toUtf8() + "\"")) return true;
          send(node, login, QStringLiteral("volume:") + volume);
          spin(300);
          return false;
        },
        15000);
  };

  EXPECT_TRUE(runs(2, QStringLiteral("31")));
  EXPECT_EQ(moves(), QStringList{QStringLiteral("vuvedid: ") + moved(1)});

  // Node a back (the cluster keeps its majority when b goes), then b killed: on to c.
  restartIfDown(0, std::exchange(aDown, false));
  ASSERT_TRUE(cluster().kill(1));
  bDown = true;
  EXPECT_TRUE(waitFor([&] { return moves().size() >= 2; }, 15000))
      << readBytes(journal).toStdString();
  EXPECT_TRUE(runs(0, QStringLiteral("32")));
  EXPECT_EQ(moves(), (QStringList{QStringLiteral("vuvedid: ") + moved(1),
                                  QStringLiteral("vuvedid: ") + moved(2)}));
  EXPECT_TRUE(room.running());
  restartIfDown(0, aDown);
  restartIfDown(1, bDown);
}
