/*
 * Turns the failover key's text into broker nodes, and a node back into text. parseFailover splits
 * the text at ";", trims each entry and hands it to parseNode; entries it refuses go to rejected
 * as written.
 */
#include "mqtt/BrokerNodes.h"

namespace vuvedid {

QString BrokerNode::text() const {
  // An IPv6 host gets brackets, so host "::1" with port 1883 gives "[::1]:1883", which parseNode
  // reads back.
  const QString h =
      host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  return h + QLatin1Char(':') + QString::number(port);
}

namespace {

bool parseNode(const QString& entry, BrokerNode& node) {
  // The last colon separates the port, so a bracketed IPv6 host keeps its own colons; no colon, or
  // one at 0, means no host.
  const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return false;
  QString host = entry.left(colon).trimmed();
  const QString port = entry.mid(colon + 1).trimmed();
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
    host = host.mid(1, host.size() - 2);
  else if (host.contains(QLatin1Char(':')))
    return false;  // an IPv6 address needs its brackets to tell it from the port
  if (host.isEmpty() || host.contains(QLatin1Char(' '))) return false;
  if (port.isEmpty() || port.size() > 5) return false;
  for (const QChar c : port)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  const int p = port.toInt();
  if (p < 1 || p > 65535) return false;
  node = BrokerNode{host, p};
  return true;
}

}  // namespace

FailoverList parseFailover(const QString& text) {
  FailoverList out;
  for (const QString& raw : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString entry = raw.trimmed();
    // An entry of blanks only, as in "a:1; ;b:2", is skipped, not rejected.
    if (entry.isEmpty()) continue;
    BrokerNode node;
    if (parseNode(entry, node))
      out.nodes << node;
    else
      out.rejected << entry;
  }
  return out;
}

}  // namespace vuvedid
