/*
 * Drives a three-node RabbitMQ cluster through rabbit-cluster.sh, with every setting passed as
 * environment variables held in env_. The constructor picks free loopback ports, fills env_ and
 * runs the script's start; if that fails it runs stop and tries once more with new ports. kill,
 * restart and ctl reuse the same env_ and pass the node's letter, and the destructor runs stop.
 * Each call goes through script, which merges the script's standard error into its output and
 * polls it until exit or timeout.
 */
#include "support/RabbitCluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>
#include <random>
#include <set>

#include "support/Broker.h"

namespace vuvedid::test {

namespace {

// Node index 0, 1, 2 maps to the letter the script takes; callers must keep the index inside 0..2,
// as nothing checks it.
const char* const kLetters[] = {"a", "b", "c"};

// Tries to bind a TCP socket to the loopback port and closes it again, so true only says the port
// was free at that moment.
bool bindable(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Ports below the kernel's ephemeral range (32768 up), so that no outgoing connection takes
// one of them while its node is down for a restart; each free now and not yet handed out.
class PortPicker {
 public:
  // Draws a random base in [20000, 32000 - run] until all `run` consecutive ports are both
  // unclaimed by this picker and bindable, then claims them; next(10) returning 25000 claims
  // 25000..25009. It keeps drawing for as long as no such run is found.
  int next(int run = 1) {
    for (;;) {
      // The upper bound 32000 - run keeps the last port of the run at or below 31999.
      const int base = std::uniform_int_distribution<int>(20000, 32000 - run)(random_);
      bool free = true;
      for (int p = base; p < base + run && free; ++p) free = !taken_.count(p) && bindable(p);
      if (!free) continue;
      for (int p = base; p < base + run; ++p) taken_.insert(p);
      return base;
    }
  }

 private:
  std::mt19937 random_{std::random_device{}()};
  std::set<int> taken_;
};

QString scriptPath() {
  return QStringLiteral(VUVEDID_TEST_SOURCE_DIR "/support/rabbit-cluster.sh");
}

}  // namespace

RabbitCluster::RabbitCluster(const QStringList& users, const QStringList& extraConf) {
  if (access("/usr/lib/rabbitmq/bin/rabbitmq-server", X_OK) != 0) {
    log_ = QStringLiteral("rabbitmq-server is not installed (scripts/deps.sh test installs it)");
    return;
  }
  // A port taken between the pick and the node's bind fails the start: pick again once.
  for (int attempt = 0; attempt < 2 && !ok_; ++attempt) {
    // A fresh picker on each attempt, so its set of claimed ports starts empty.
    PortPicker pick;
    QStringList amqp, mqtt, dist;
    // Each node gets its own MQTT, AMQP and distribution port; only the MQTT ones are kept in
    // mqtt_ for mqttPort.
    for (int i = 0; i < kNodes; ++i) {
      mqtt_[static_cast<size_t>(i)] = pick.next();
      mqtt << QString::number(mqtt_[static_cast<size_t>(i)]);
      amqp << QString::number(pick.next());
      dist << QString::number(pick.next());
    }
    // env_ is set before script runs, and later script calls reuse it; RMQ_CTL_DIST_MIN gets the
    // base of a run of ten consecutive ports.
    env_ = QStringList{
        QStringLiteral("RMQ_BASE=") + dir_.filePath(QStringLiteral("cluster")),
        QStringLiteral("RMQ_MQTT_PORTS=") + mqtt.join(' '),
        QStringLiteral("RMQ_AMQP_PORTS=") + amqp.join(' '),
        QStringLiteral("RMQ_DIST_PORTS=") + dist.join(' '),
        QStringLiteral("RMQ_EPMD_PORT=%1").arg(pick.next()),
        QStringLiteral("RMQ_CTL_DIST_MIN=%1").arg(pick.next(10)),
        QStringLiteral("RMQ_EXTRA_CONF=") + extraConf.join('\n'),
        QStringLiteral("RMQ_USERS=") + users.join(' '),
        QStringLiteral("RMQ_PASSWORD=") + QString::fromLatin1(kPassword),
        QStringLiteral("RMQ_OWNER_PID=%1").arg(::getpid()),
    };
    QString out;
    // A cold start of all nodes is allowed up to 240000 ms.
    ok_ = script({QStringLiteral("start"), QString::number(kNodes)}, 240000, &out);
    log_ += out;
    // A failed start is followed by stop before the loop tries again or gives up.
    if (!ok_) script({QStringLiteral("stop")}, 60000);
  }
}

// stop runs whether or not the cluster ever started.
RabbitCluster::~RabbitCluster() { script({QStringLiteral("stop")}, 60000); }

bool RabbitCluster::kill(int node) {
  return script({QStringLiteral("kill"), QString::fromLatin1(kLetters[node])}, 10000);
}

bool RabbitCluster::restart(int node) {
  QString out;
  const bool ok =
      script({QStringLiteral("startnode"), QString::fromLatin1(kLetters[node])}, 180000, &out);
  // The script's output goes into log_ only when the restart fails.
  if (!ok) log_ += out;
  return ok;
}

// Empty output means either a failure or a command that printed nothing.
QString RabbitCluster::ctl(int node, const QStringList& args) {
  QString out;
  if (!script(QStringList{QStringLiteral("ctl"), QString::fromLatin1(kLetters[node])} + args, 60000,
              &out))
    return {};
  return out;
}

// sh runs `exec "$0" "$@" 2>&1` with $0 set to the script path and $@ to args, so the script
// replaces the shell and its standard error joins standard output.
bool RabbitCluster::script(const QStringList& args, int ms, QString* output) {
  // Through a shell, so that what the script writes on standard error is kept as well.
  ChildProcess p(
      QStringLiteral("/bin/sh"),
      QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" 2>&1"), scriptPath()} +
          args,
      false, true, env_);
  // A child that never started gives false without touching output.
  if (!p.started()) return false;
  QByteArray out;
  QElapsedTimer t;
  t.start();
  // Output is read in 20 ms polls while the script runs, for at most ms milliseconds.
  while (p.running() && t.elapsed() < ms) {
    out += p.readAvailable();
    QThread::msleep(20);
  }
  out += p.readAvailable();
  // The output is stored whether or not the script succeeded, so a failure message can show it.
  if (output) *output = QString::fromUtf8(out);
  // Success is a zero result from wait(0).
  return p.wait(0) == 0;
}

}  // namespace vuvedid::test
