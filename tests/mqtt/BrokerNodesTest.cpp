// The failover key's value: which entries are nodes, which are left out.
#include <gtest/gtest.h>

#include "mqtt/BrokerNodes.h"
#include "support/AppFiles.h"

using namespace vuvedid;

TEST(BrokerNodes, FailoverEntriesAreHostPortPairs) {
  const struct {
    const char* text;
    QStringList nodes;  // as BrokerNode::text() writes them
    QStringList rejected;
  } cases[] = {
      {"", {}, {}},
      {" 10.0.0.2:1883 ; broker-b.example:65535 ;; ",
       {"10.0.0.2:1883", "broker-b.example:65535"},
       {}},
      {"[::1]:8883", {"[::1]:8883"}, {}},
      // No port, a port out of range or not in digits, no host, an IPv6 address without its
      // brackets, a blank inside the host.
      {"b1;b1:;:1883;b1:0;b1:65536;b1:+1883;b1:18x3;::1:1883;b 1:1883;b2:1883",
       {"b2:1883"},
       {"b1", "b1:", ":1883", "b1:0", "b1:65536", "b1:+1883", "b1:18x3", "::1:1883", "b 1:1883"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const FailoverList got = parseFailover(QString::fromUtf8(c.text));
    QStringList nodes;
    for (const BrokerNode& n : got.nodes) nodes << n.text();
    EXPECT_EQ(nodes, c.nodes);
    EXPECT_EQ(got.rejected, c.rejected);
  }
  EXPECT_EQ(parseFailover(QStringLiteral("[::1]:8883")).nodes.value(0).host, QStringLiteral("::1"));
}
