#pragma once

// The summary-screen card: title, subtitle and pin toggle, a tab bar when
// there are several tabs, and the nodes of the chosen tab, each drawn by a
// small view of its own. In a snapshot every tab is drawn with every section
// open, links plain and no actions.

#include <QRegularExpression>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "stat_cards/figure_parts.h"
#include "stat_cards/view_model.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace stat_cards {

// The pieces of a text node's mini-markup: bold, code or a link.
struct MdPiece {
  enum class Kind { plain, bold, code, link } kind = Kind::plain;
  QString text;
  QString url;  // links
};
std::vector<MdPiece> mdPieces(const QString& text);
// The markup and number patterns as a script engine reads them (the peers run these).
inline constexpr const char* kMdTokenScript = R"(\*\*([^\n]+?)\*\*|`([^`]+)`|\[([^\]]+)\]\(([^)\s]+)\))";
inline constexpr const char* kNumericScript = "^[+\\-\u2212]?[\\d][\\d\\s.,]*\\s?[%\u20bd$\u20ac\u00a5]?$";
// The two patterns as compiled here (script semantics), shared by all blocks.
const QRegularExpression& mdTokenRegex();
const QRegularExpression& viewNumericRegex();
// Whether a table cell reads as a number (right-aligned columns).
bool viewNumeric(const QString& cell);
// Whether table column i is numeric.
bool viewNumericColumn(const ViewNode& table, std::size_t column);
// Whether the tabs are chips (else a segmented control).
bool viewTabsAsChips(const ViewBlock& block);

class ViewBlockView : public BuiltCard {
 public:
  ViewBlockView(feed::RichBlockContext env, std::shared_ptr<const ViewBlock> block, feed::BlockPtr pin = {});
  const ViewBlock& block() const { return *_block; }
  int selected() const { return _selected; }
  void select(int tab);
  // A new body for the same place: the first tab again.
  void setBlock(std::shared_ptr<const ViewBlock> block);
  // Runs a pressable part by key; false when none is shown.
  bool press(const QString& key);
  bool has(const QString& key) const { return _actions.count(key) > 0 || _keys.count(key) > 0; }
  QString label() const;
  QString plainText() const override;

 private:
  void _build(qreal width) override;
  feed::BlockPtr _items(const std::vector<ViewNode>& nodes, qreal width, const QString& key);
  feed::BlockPtr _node(const ViewNode& node, qreal width);
  feed::BlockPtr _textNode(const ViewNode& node);
  feed::BlockPtr _actionsNode(const ViewNode& node);
  feed::BlockPtr _pressable(feed::BlockPtr child, const QString& key, std::function<void()> fn, qreal radius = 8);

  feed::RichBlockContext _env;
  std::shared_ptr<const ViewBlock> _block;
  feed::BlockPtr _pin;
  int _selected = 0;
  std::set<const ViewNode*> _open;
  std::map<QString, std::function<void()>> _actions;
  std::set<QString> _keys;
  int _actionIndex = 0;
};

feed::BlockPtr buildViewBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace stat_cards
