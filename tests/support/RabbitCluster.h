#pragma once
// A RabbitMQ cluster of three nodes (Debian's rabbitmq-server with its MQTT plugin) on
// 127.0.0.1, started by the tests through rabbit-cluster.sh beside this file: its own epmd,
// one cookie, free ports found now, everything in a temporary folder. A cold start takes
// about 40 s, so a test binary starts one and shares it. Should the test process die, the
// script's watcher stops the nodes.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <array>

namespace vuvedid::test {

class RabbitCluster {
 public:
  static constexpr int kNodes = 3;
  // users: the MQTT logins the cluster knows, each with the password kPassword;
  // extraConf: rabbitmq.conf lines for every node (e.g. "mqtt.durable_queue_type = quorum").
  explicit RabbitCluster(const QStringList& users, const QStringList& extraConf = {});
  static constexpr const char* kPassword = "secret";
  ~RabbitCluster();
  RabbitCluster(const RabbitCluster&) = delete;
  RabbitCluster& operator=(const RabbitCluster&) = delete;

  bool ok() const { return ok_; }
  // What the script said (for a failure message).
  const QString& log() const { return log_; }
  // Node 0, 1, 2 (a, b, c).
  int mqttPort(int node) const { return mqtt_[static_cast<size_t>(node)]; }
  // kill -9 of the node's Erlang VM.
  bool kill(int node);
  // Starts the node again with its data; returns once it has booted and rejoined.
  bool restart(int node);
  // rabbitmqctl against the node; its output, empty on failure.
  QString ctl(int node, const QStringList& args);

 private:
  bool script(const QStringList& args, int ms, QString* output = nullptr);
  QTemporaryDir dir_;
  QStringList env_;
  std::array<int, kNodes> mqtt_{};
  bool ok_ = false;
  QString log_;
};

}  // namespace vuvedid::test
