#pragma once
// The nodes of the room's broker: the one in ip/port, then the further ones of
// "[MQTT] failover=HOST:PORT;HOST:PORT…" (a broker cluster, or bridged brokers), which the
// room moves on to when the node it is on cannot be reached.
#include <QList>
#include <QString>
#include <QStringList>

namespace vuvedid {

struct BrokerNode {
  QString host;
  int port = 0;
  // "host:port", with an IPv6 address in brackets.
  QString text() const;
  bool operator==(const BrokerNode&) const = default;
};

struct FailoverList {
  QList<BrokerNode> nodes;
  // The entries that are no HOST:PORT, as written; they are left out.
  QStringList rejected;
};

// Reads the failover key's value: entries separated by ";", blanks around them ignored, each
// HOST:PORT with a port of 1 .. 65535 ("[::1]:1883" for an IPv6 address).
FailoverList parseFailover(const QString& text);

}  // namespace vuvedid
