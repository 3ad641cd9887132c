#pragma once

// The currency converter of "velmora-fx" blocks: rates against one base
// currency, an amount and recent histories, drawn as one row per currency
// with a live amount field; typing into any row refills the others.
//
//   auto view = buildFxBlock(context, env, R"({"base": "USD", "rates": {"RUB": 92.5}})");

#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

class QLineEdit;
class QObject;

namespace md {
struct BuildContext;
}

namespace reply_cards {

struct FxBlock {
  std::optional<QString> title, date, source;
  QString base;
  double amount = 1;
  std::vector<std::pair<QString, double>> rates;
  std::map<QString, std::vector<double>> history;
  static std::optional<FxBlock> parse(const QString& body);
};

std::optional<QString> fxCode(const Json& v);
std::optional<double> fxParse(const QString& text);
QString fxFormat(double value);
QString fxRateText(double value);
QString fxName(const QString& code);
QString fxSymbol(const QString& code);
// "+1,2%" or "−5,0%": the change from the first value to the last.
QString fxChangeText(const std::vector<double>& values);

class FxBlockView : public feed::WrapperBlock {
 public:
  explicit FxBlockView(std::shared_ptr<const FxBlock> block);
  ~FxBlockView() override;
  const FxBlock& block() const { return *_block; }
  // The field of a shown code (made with the view), or null.
  QLineEdit* field(const QString& code) const;
  QString plainText() const override;

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _content.get(); }

 private:
  void _setup();
  void _fill(const QString& code, std::optional<double> amount, bool all = false);
  void _onFocus(const QString& code);
  std::shared_ptr<const FxBlock> _block;
  std::vector<QString> _codes;
  std::map<QString, double> _rate;
  std::map<QString, QPointer<QLineEdit>> _fields;
  std::unique_ptr<QObject> _hooks;
  feed::BlockPtr _content;
};

feed::BlockPtr buildFxBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace reply_cards
