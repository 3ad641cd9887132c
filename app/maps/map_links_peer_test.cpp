// The parts of outside-app links checked against JavaScript itself: node's
// encodeURIComponent and toFixed(6) over a table of names and numbers.

#include <gtest/gtest.h>

#include "maps/map_links.h"
#include "ui/node_peer_util.h"

namespace {

constexpr char kScript[] = R"JS(
const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
console.log(JSON.stringify({
  names: input.names.map(n => encodeURIComponent(n)),
  numbers: input.numbers.map(x => x.toFixed(6)),
}));
)JS";

TEST(MapLinksPeer, NamesAndNumbersAgreeWithJavaScript) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const QStringList names{QStringLiteral("Café & Bar"), QStringLiteral("Красная площадь"), QStringLiteral("外滩"),
                          QStringLiteral("a+b=c?d#e/f"), QStringLiteral("!*'()-_.~"), QStringLiteral("50% off; \"q\""),
                          QStringLiteral("tab\there"), QString::fromUtf8("emoji 🗺️"), QStringLiteral("<b>x</b>"),
                          QString::fromUtf8("\u202eRTL\u200f"), QStringLiteral("")};
  const std::vector<double> numbers{55.7558,    37.6173,  -0.0000004, 0.0000005, 121.4654509, -172.0,
                                    89.9999995, 1.0000005, 2.5e-7,    -33.8688,  0.1 + 0.2,  179.9999999};
  Json in{{"names", Json::array()}, {"numbers", Json::array()}};
  for (const QString& n : names) in["names"].push_back(n.toStdString());
  for (double x : numbers) in["numbers"].push_back(x);
  const Json out = peertest::runNode(node, kScript, in);
  ASSERT_TRUE(out.is_object());
  for (qsizetype i = 0; i < names.size(); ++i)
    EXPECT_EQ(maps::uriComponent(names[i]).toStdString(), out["names"][i].get<std::string>()) << i;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(maps::fixed6(numbers[i]).toStdString(), out["numbers"][i].get<std::string>()) << numbers[i];
}

}  // namespace
