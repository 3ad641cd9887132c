#include "stat_cards/view_block.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>

#include "api/rich_api.h"
#include "charts/chart_view.h"
#include "stat_cards/figure_parts.h"
#include "stat_cards/figure_text.h"
#include "reply_cards/card_parts.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply/ru_numbers.h"
#include "reply/snapshot_plate.h"
#include "reply/table_view.h"
#include "reply/web_image.h"
#include "ui/kit/kit_paint.h"

namespace stat_cards {

namespace {

constexpr qreal kNodeGap = 12;

// Text with bold, code and link pieces; a link is a press target.
class MdTextBlock : public feed::TextBlock {
 public:
  struct Link {
    int start = 0, length = 0;
    QString url;
  };
  MdTextBlock(QString text, TextStyle style, QColor color, std::vector<Link> links,
              std::function<void(const QString&)> open)
      : feed::TextBlock(std::move(text), std::move(style), std::move(color)), _links(std::move(links)),
        _open(std::move(open)) {}
  const std::vector<Link>& links() const { return _links; }

  std::optional<feed::Hit> hitTest(QPointF point) const override {
    const int at = offsetAt(point);
    for (std::size_t i = 0; i < _links.size(); ++i) {
      const Link& l = _links[i];
      if (at < l.start || at >= l.start + l.length) continue;
      feed::Hit hit;
      hit.key = QStringLiteral("view-link-") + QString::number(i);
      hit.tooltip = l.url;
      hit.rect = QRectF(QPointF(0, 0), lastSize());
      hit.textOffset = at;
      hit.press = [open = _open, url = l.url](QPoint, QRect) {
        if (open) open(url);
      };
      return hit;
    }
    return feed::TextBlock::hitTest(point);
  }

 private:
  std::vector<Link> _links;
  std::function<void(const QString&)> _open;
};

// Columns sized to their content (at most 220 a cell), at least the width
// given; numeric columns right-aligned, rules between rows.
class TableBlock : public feed::ChildrenBlock {
 public:
  TableBlock(const ViewNode& node, const AppTokens& t, qreal minWidth)
      : _cols(node.columns.size()), _minWidth(minWidth), _rule(t.divider), _strong(t.border) {
    for (std::size_t c = 0; c < _cols; ++c) _numeric.push_back(viewNumericColumn(node, c));
    const TextStyle head = AppText::weight(rich::shownCaption(), 650);
    const TextStyle body = AppText::tnum(rich::shownLabel());
    for (std::size_t c = 0; c < _cols; ++c) addCell(node.columns[c], head, t.text3, c);
    for (const auto& row : node.rows)
      for (std::size_t c = 0; c < _cols; ++c) addCell(row[c], body, t.text, c);
  }
  bool numeric(std::size_t c) const { return c < _numeric.size() && _numeric[c]; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    for (std::size_t r = 0; r + 1 < _rowBottoms.size(); ++r)
      p.fillRect(QRectF(at.x(), at.y() + _rowBottoms[r], lastSize().width(), 1), r == 0 ? _strong : _rule);
    feed::ChildrenBlock::paint(p, at, env);
  }

 protected:
  QSizeF layout(qreal width) override {
    const std::size_t rows = _cols ? _children.size() / _cols : 0;
    std::vector<qreal> widths(_cols, 0);
    for (std::size_t i = 0; i < _children.size(); ++i) {
      auto* text = static_cast<feed::TextBlock*>(_children[i].get());
      text->size(220);
      widths[i % _cols] = std::max(widths[i % _cols], std::min<qreal>(220, std::ceil(text->naturalWidth())));
    }
    const auto pad = [&](std::size_t c) { return (c > 0 ? 10.0 : 0.0) + (c + 1 < _cols ? 10.0 : 0.0); };
    qreal total = 0;
    for (std::size_t c = 0; c < _cols; ++c) total += widths[c] + pad(c);
    // At least as wide as the card gives (the scroll strip lays it out unbounded).
    const qreal least = std::isfinite(_minWidth) ? std::min(_minWidth, width) : 0;
    if (total < least && _cols)
      for (std::size_t c = 0; c < _cols; ++c) widths[c] += (least - total) / _cols;
    _rects.assign(_children.size(), QRectF());
    _rowBottoms.clear();
    qreal y = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      qreal h = 0;
      for (std::size_t c = 0; c < _cols; ++c) h = std::max(h, _children[r * _cols + c]->size(widths[c]).height());
      qreal x = 0;
      for (std::size_t c = 0; c < _cols; ++c) {
        const std::size_t i = r * _cols + c;
        const qreal left = c > 0 ? 10 : 0;
        const QSizeF s = _children[i]->lastSize();
        const qreal cellX = x + left + (numeric(c) ? widths[c] - s.width() : 0);
        _rects[i] = QRectF(cellX, y + 7, s.width(), s.height());
        x += widths[c] + pad(c);
      }
      y += h + 14;
      _rowBottoms.push_back(y);
      y += 1;
    }
    qreal w = 0;
    for (std::size_t c = 0; c < _cols; ++c) w += widths[c] + pad(c);
    return QSizeF(w, std::max<qreal>(0, y - 1));
  }

 private:
  void addCell(const QString& text, const TextStyle& style, const QColor& color,
               std::size_t /*column*/) {
    // A numeric cell is placed at the right of its column by the layout.
    addChild(std::make_shared<feed::TextBlock>(text, style, color));
  }
  std::size_t _cols;
  qreal _minWidth;
  std::vector<bool> _numeric;
  std::vector<qreal> _rowBottoms;
  QColor _rule, _strong;
};

// Cells of equal width in rows, 12 px apart both ways.
class GridBlock : public feed::ChildrenBlock {
 public:
  GridBlock(std::vector<feed::BlockPtr> cells, int columns) : _columns(columns) {
    for (auto& c : cells) addChild(std::move(c));
  }

 protected:
  QSizeF layout(qreal width) override {
    _rects.assign(_children.size(), QRectF());
    const qreal cell = std::max<qreal>(0, (width - (_columns - 1) * kNodeGap) / _columns);
    qreal y = 0;
    for (std::size_t start = 0; start < _children.size(); start += _columns) {
      qreal h = 0;
      for (std::size_t i = start; i < std::min(_children.size(), start + _columns); ++i) {
        const QSizeF s = _children[i]->size(cell);
        _rects[i] = QRectF((i - start) * (cell + kNodeGap), y, cell, s.height());
        h = std::max(h, s.height());
      }
      y += h + kNodeGap;
    }
    return QSizeF(width, std::max<qreal>(0, y - kNodeGap));
  }

 private:
  std::size_t _columns;
};

// Two blocks side by side sharing the width 4 : 5 with a 12 px gap.
class KvRow : public feed::ChildrenBlock {
 public:
  KvRow(feed::BlockPtr label, feed::BlockPtr value) {
    addChild(std::move(label));
    addChild(std::move(value));
  }

 protected:
  QSizeF layout(qreal width) override {
    const qreal room = std::max<qreal>(0, width - 12);
    const qreal lw = room * 4 / 9, vw = room - lw;
    const QSizeF a = _children[0]->size(lw), b = _children[1]->size(vw);
    _rects = {QRectF(0, 7, a.width(), a.height()), QRectF(width - b.width(), 7, b.width(), b.height())};
    return QSizeF(width, std::max(a.height(), b.height()) + 14);
  }
};

feed::BlockPtr progressBar(double fraction, QColor track, QColor fill) {
  return std::make_shared<feed::PaintedBlock>([](qreal width) { return QSizeF(width, 6); },
                                              [fraction, track, fill](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
                                                p.save();
                                                p.setRenderHint(QPainter::Antialiasing);
                                                p.fillPath(roundedRect(r, 3), track);
                                                if (fraction > 0)
                                                  p.fillPath(roundedRect(QRectF(r.left(), r.top(), r.width() * fraction, r.height()), 3), fill);
                                                p.restore();
                                              });
}

struct Tone {
  QColor text, fill;
};

Tone badgeTone(const AppTokens& t, const QString& tone) {
  if (tone == QLatin1String("good")) return {t.green, t.greenTint};
  if (tone == QLatin1String("bad")) return {t.red, t.redTint};
  if (tone == QLatin1String("warn")) return {t.amber, t.amberTint};
  if (tone == QLatin1String("info")) return {t.blue, t.blueTint};
  return {t.text2, t.fill};
}

}  // namespace

const QRegularExpression& mdTokenRegex() {
  static const QRegularExpression token(QStringLiteral("\\*\\*([^\\n]+?)\\*\\*|`([^`]+)`|\\[([^\\]]+)\\]\\(([^)") +
                                        QLatin1String(kScriptSpace) + QStringLiteral("]+)\\)"));
  return token;
}

std::vector<MdPiece> mdPieces(const QString& text) {
  const QRegularExpression& token = mdTokenRegex();
  std::vector<MdPiece> out;
  qsizetype at = 0;
  for (auto it = token.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    if (m.capturedStart() > at) out.push_back({MdPiece::Kind::plain, text.mid(at, m.capturedStart() - at), {}});
    if (m.capturedStart(1) >= 0) out.push_back({MdPiece::Kind::bold, m.captured(1), {}});
    else if (m.capturedStart(2) >= 0) out.push_back({MdPiece::Kind::code, m.captured(2), {}});
    else out.push_back({MdPiece::Kind::link, m.captured(3), m.captured(4)});
    at = m.capturedEnd();
  }
  if (at < text.size()) out.push_back({MdPiece::Kind::plain, text.mid(at), {}});
  return out;
}

const QRegularExpression& viewNumericRegex() {
  // Script semantics: ASCII digits, script white space, "$" only at the end.
  const QString space = QLatin1String(kScriptSpace);
  static const QRegularExpression numeric(QStringLiteral("^[+\\-−]?[0-9][0-9") + space + QStringLiteral(".,]*[") + space +
                                          QStringLiteral("]?[%₽$€¥]?\\z"));
  return numeric;
}

bool viewNumeric(const QString& cell) { return viewNumericRegex().match(cell).hasMatch(); }

bool viewNumericColumn(const ViewNode& table, std::size_t c) {
  bool any = false;
  for (const auto& row : table.rows) {
    if (c >= row.size() || row[c].isEmpty()) continue;
    if (!viewNumeric(row[c])) return false;
    any = true;
  }
  return any;
}

bool viewTabsAsChips(const ViewBlock& block) {
  qsizetype chars = 0;
  for (const ViewTab& tab : block.tabs) chars += tab.label ? tab.label->size() : 0;
  return block.tabs.size() > 3 || chars > 30;
}

ViewBlockView::ViewBlockView(feed::RichBlockContext env, std::shared_ptr<const ViewBlock> block, feed::BlockPtr pin)
    : _env(std::move(env)), _block(std::move(block)), _pin(std::move(pin)) {}

void ViewBlockView::setBlock(std::shared_ptr<const ViewBlock> block) {
  if (block == _block) return;
  _block = std::move(block);
  _selected = 0;
  _open.clear();
  _rebuild();
}

void ViewBlockView::select(int tab) {
  _selected = tab;
  _rebuild();
}

bool ViewBlockView::press(const QString& key) {
  if (_builtFor < 0) size(lastWidth() > 0 ? lastWidth() : 640);
  const auto it = _actions.find(key);
  if (it == _actions.end()) return false;
  const auto fn = it->second;
  fn();
  return true;
}

QString ViewBlockView::label() const {
  return QStringLiteral("Сводный экран") + (_block->title ? QStringLiteral(": ") + *_block->title : QString());
}

QString ViewBlockView::plainText() const { return _content ? _content->plainText() : label(); }

feed::BlockPtr ViewBlockView::_pressable(feed::BlockPtr child, const QString& key, std::function<void()> fn, qreal radius) {
  _actions[key] = fn;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  return pressBlock(std::move(child), key, [weak, fn] {
    if (!weak.expired()) fn();
  }, radius);
}

feed::BlockPtr ViewBlockView::_items(const std::vector<ViewNode>& nodes, qreal width, const QString& key) {
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, kNodeGap);
  for (const ViewNode& node : nodes)
    if (auto b = _node(node, width)) column->add(b);
  if (!key.isEmpty()) {
    _keys.insert(key);
    return keyedBlock(column, key);
  }
  return column;
}

namespace {

// A bulleted or numbered list.
feed::BlockPtr listNode(const ViewNode& n, const AppTokens& t) {
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    const qreal markerW = n.ordered ? 24 : 16;
    auto marker = textBlock(n.ordered ? QString::number(i + 1) + u'.' : QStringLiteral("•"), AppText::tnum(rich::shownBody()),
                            t.text3, 1);
    auto markerBox = boxOf(marker, QColor(), 0, QMarginsF(0, 0, 0, 0));
    feed::BoxBlock::Look look = markerBox->look();
    look.maxWidth = markerW;
    look.stretch = true;
    markerBox->setLook(look);
    column->add(reply_cards::spreadRow(markerBox, textBlock(n.items[i], rich::shownBody(), t.text), nullptr, 0, false));
  }
  return column;
}

// Label and value pairs between rules.
feed::BlockPtr kvNode(const ViewNode& n, const AppTokens& t) {
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  for (const ViewKv& kv : n.pairs) {
    if (!column->children().empty()) column->add(ruleBlock(t.divider));
    auto value = textBlock(kv.value, AppText::tnum(AppText::weight(rich::shownBody(), 550)), t.text);
    column->add(std::make_shared<KvRow>(textBlock(kv.label, rich::shownBody(), t.text3), value));
  }
  return column;
}

// Tinted badges that wrap.
feed::BlockPtr badgesNode(const ViewNode& n, const AppTokens& t) {
  auto wrap = std::make_shared<feed::WrapBlock>(6, 6, Qt::AlignLeft, false);
  for (const ViewBadge& b : n.badges) {
    const Tone tone = badgeTone(t, b.tone);
    reply_cards::PillLook look;
    look.fill = tone.fill;
    look.text = tone.text;
    look.radius = 11;
    look.padding = QMarginsF(10, 3, 10, 3);
    wrap->add(reply_cards::pillBlock({}, b.text, AppText::weight(rich::shownCaption(), 600), look));
  }
  return wrap;
}

// A labelled bar with its numbers.
feed::BlockPtr progressNode(const ViewNode& n, const AppTokens& t) {
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 6);
  const QString numbers = ruNum(n.value, 2) + QStringLiteral(" из ") + ruNum(n.max, 2);
  column->add(reply_cards::spreadRow(textBlock(*n.label, rich::shownLabel(), t.text, 1), gapBlock(8, 0),
                               textBlock(numbers, AppText::tnum(rich::shownCaption()), t.text3, 1), 0));
  column->add(progressBar(std::clamp(n.value / n.max, 0.0, 1.0), t.border, t.accent));
  return column;
}

}  // namespace

// A text node: its bold, code and (when live) link pieces.
feed::BlockPtr ViewBlockView::_textNode(const ViewNode& n) {
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snap = _env.snapshot;
  QString text;
  std::vector<feed::TextBlock::Run> runs;
  std::vector<feed::TextBlock::Mark> marks;
  std::vector<MdTextBlock::Link> links;
  for (const MdPiece& piece : mdPieces(*n.text)) {
    const int start = int(text.size());
    text += piece.text;
    const int length = int(piece.text.size());
    if (piece.kind == MdPiece::Kind::bold) runs.push_back({start, length, QColor(), false, 650});
    else if (piece.kind == MdPiece::Kind::code) {
      marks.push_back({start, length, t.inset()});
      runs.push_back({start, length, QColor(), false, 0, AppText::monoFamily()});
    }
    else if (piece.kind == MdPiece::Kind::link && !snap && viewUrl(piece.url)) {
      runs.push_back({start, length, t.accentText, true, 0});
      links.push_back({start, length, piece.url});
    }
  }
  auto block = std::make_shared<MdTextBlock>(text, rich::shownBody(), t.text, std::move(links), _env.openLink);
  block->setRuns(std::move(runs));
  block->setMarks(std::move(marks));
  _keys.insert(QStringLiteral("view-text"));
  return keyedBlock(block, QStringLiteral("view-text"));
}

// An actions node: its links, copies and (on the last live answer) sends; none in a snapshot.
feed::BlockPtr ViewBlockView::_actionsNode(const ViewNode& n) {
  const AppTokens& t = AppTokens::of(nullptr);
  if (_env.snapshot) return nullptr;
  const bool maySend = bool(_env.send) && _env.last && !_env.live;
  auto wrap = std::make_shared<feed::WrapBlock>(8, 8, Qt::AlignLeft, false);
  reply_cards::PillLook look;
  look.border = t.border;
  look.text = t.text;
  look.radius = 10;
  for (const ViewAction& a : n.actions) {
    std::function<void()> fn;
    QString icon;
    if (a.url) {
      icon = QStringLiteral("external-link");
      fn = [env = _env, url = *a.url] {
        if (env.openLink) env.openLink(url);
      };
    } else if (a.copy) {
      icon = QStringLiteral("copy");
      fn = [env = _env, text = *a.copy] {
        if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(text);
        if (env.say) env.say(rich::copiedNotice(text), {});
      };
    } else {
      if (!maySend) continue;
      icon = QStringLiteral("send");
      fn = [env = _env, text = *a.send] {
        platform::quietly([](QCoro::Task<bool> sending) -> QCoro::Task<> { co_await std::move(sending); }(env.send(text)));
      };
    }
    const QString key = QStringLiteral("view-action-") + QString::number(_actionIndex++);
    wrap->add(_pressable(reply_cards::pillBlock(icon, a.label, rich::shownLabel(), look), key, fn, 10));
  }
  if (wrap->children().empty()) return nullptr;
  _keys.insert(QStringLiteral("view-actions"));
  return keyedBlock(wrap, QStringLiteral("view-actions"));
}

feed::BlockPtr ViewBlockView::_node(const ViewNode& n, qreal width) {
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snap = _env.snapshot;
  const auto keyed = [this](feed::BlockPtr b, const QString& key) {
    _keys.insert(key);
    return keyedBlock(std::move(b), key);
  };
  const QString& type = n.type;
  if (type == QLatin1String("stats")) {
    auto stats = std::make_shared<StatsBlock>();
    stats->items = n.stats;
    return std::make_shared<StatsBlockView>(stats);
  }
  if (type == QLatin1String("chart")) return std::make_shared<charts::RichChart>(n.chart, _env, 0);
  if (type == QLatin1String("table")) {
    return keyed(std::make_shared<rich::RichScroll>(std::make_shared<TableBlock>(n, t, width)), QStringLiteral("view-table"));
  }
  if (type == QLatin1String("text")) return _textNode(n);
  if (type == QLatin1String("list")) {
    return keyed(listNode(n, t), QStringLiteral("view-list"));
  }
  if (type == QLatin1String("kv")) {
    return keyed(kvNode(n, t), QStringLiteral("view-kv"));
  }
  if (type == QLatin1String("badges")) {
    return keyed(badgesNode(n, t), QStringLiteral("view-badges"));
  }
  if (type == QLatin1String("progress")) {
    return keyed(progressNode(n, t), QStringLiteral("view-progress"));
  }
  if (type == QLatin1String("accordion")) {
    const bool open = snap || _open.count(&n);
    std::vector<feed::BlockPtr> head{textBlock(*n.title, AppText::weight(rich::shownBody(), 600), t.text)};
    auto headRow = reply_cards::spreadRow(gapBlock(0, 0), head.front(),
                                    snap ? nullptr : lineIcon(open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), 18, t.text3),
                                    0);
    auto headBox = boxOf(headRow, QColor(), 0, QMarginsF(12, 11, 12, 11), true);
    auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
    if (snap) {
      column->add(keyed(headBox, QStringLiteral("view-accordion-head")));
    } else {
      const ViewNode* node = &n;
      column->add(_pressable(headBox, QStringLiteral("view-accordion-head"), [this, node] {
        if (!_open.erase(node)) _open.insert(node);
        _rebuild();
      }, 12));
    }
    if (open) column->add(boxOf(_items(n.children, width - 24, {}), QColor(), 0, QMarginsF(12, 0, 12, 12), true));
    return keyed(boxOf(column, t.inset(), 12, QMarginsF(), true), QStringLiteral("view-accordion"));
  }
  if (type == QLatin1String("grid")) {
    const int columns = width >= 480 ? n.gridColumns : 1;
    const qreal cell = (width - (columns - 1) * kNodeGap) / columns;
    std::vector<feed::BlockPtr> cells;
    for (const ViewNode& child : n.children) {
      // The child itself, not a copy: a section's open state is keyed by its node.
      auto own = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, kNodeGap);
      if (auto b = _node(child, cell)) own->add(b);
      cells.push_back(own);
    }
    return keyed(std::make_shared<GridBlock>(std::move(cells), columns), QStringLiteral("view-grid"));
  }
  if (type == QLatin1String("actions")) return _actionsNode(n);
  if (type == QLatin1String("image")) {
    auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 6);
    const QString chat = _env.threadId.value_or(QString());
    const QString url = *n.url;
    rich::WebImageOptions options;
    options.radius = 12;
    options.fit = rich::WebImageFit::cover;
    options.description = n.caption;
    if (snap) {
      RichApi* net = _env.net();
      std::optional<QByteArray> bytes = !chat.isEmpty() && net ? net->imageIfLoaded(chat, url) : std::nullopt;
      if (bytes) column->add(std::make_shared<rich::SnapshotImage>(bytes, QStringLiteral("Картинка"), 420));
      else column->add(std::make_shared<rich::SnapshotPlate>(rich::PlateLook{QStringLiteral("image"), QStringLiteral("Картинка")}));
    } else if (_env.foreign) {
      column->add(std::make_shared<rich::ForeignGate>(QStringLiteral("Внешняя картинка, показать?"), QStringLiteral("image"),
                                                      [env = _env, url, options] { return rich::WebImage::create(env, url, options); }));
    } else {
      column->add(rich::WebImage::create(_env, url, options));
    }
    if (n.caption) column->add(textBlock(*n.caption, rich::shownCaption(), t.text3));
    return keyed(column, QStringLiteral("view-image"));
  }
  return nullptr;
}

void ViewBlockView::_build(qreal width) {
  const AppTokens& t = AppTokens::of(nullptr);
  const ViewBlock& b = *_block;
  _actions.clear();
  _keys.clear();
  _actionIndex = 0;
  _selected = std::clamp(_selected, 0, int(b.tabs.size()) - 1);
  const qreal inner = std::max<qreal>(0, width - 28);
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (b.title || _pin) {
    feed::BlockPtr title = b.title ? keyedBlock(textBlock(*b.title, AppText::weight(rich::shownTitle(), 650), t.text, 2),
                                                QStringLiteral("view-title"))
                                   : gapBlock(0, 0);
    column->add(_pin ? reply_cards::spreadRow(gapBlock(0, 0), title, boxOf(_pin, QColor(), 0, QMarginsF(8, 0, 0, 0)), 0, false)
                     : title);
  }
  if (b.subtitle) column->add(textBlock(*b.subtitle, rich::shownCaption(), t.text3, 2), 2);
  const bool gap = b.title || b.subtitle;
  if (_env.snapshot) {
    for (std::size_t i = 0; i < b.tabs.size(); ++i) {
      if (b.tabs.size() > 1)
        column->add(textBlock(b.tabs[i].label.value_or(QString()), AppText::weight(rich::shownLabel(), 650), t.text2, 1),
                    i == 0 ? (gap ? 12 : 0) : 6);
      column->add(_items(b.tabs[i].nodes, inner, QStringLiteral("view-snap-") + QString::number(i)),
                  b.tabs.size() > 1 ? 8 : (gap ? 12 : 0));
    }
  } else {
    if (b.tabs.size() > 1) {
      std::weak_ptr<feed::Block> weak = weak_from_this();
      if (viewTabsAsChips(b)) {
        auto row = std::make_shared<feed::WrapBlock>(6, 0, Qt::AlignLeft, false);
        for (std::size_t i = 0; i < b.tabs.size(); ++i) {
          const bool on = int(i) == _selected;
          reply_cards::PillLook look;
          look.fill = on ? t.accentTint : t.fill;
          look.text = on ? t.accentText : t.text2;
          look.radius = 14;
          look.padding = QMarginsF(12, 5, 12, 5);
          auto chip = reply_cards::pillBlock({}, b.tabs[i].label.value_or(QString()),
                                       AppText::weight(rich::shownLabel(), on ? 600 : 500), look);
          row->add(_pressable(chip, QStringLiteral("view-tab-chip-") + QString::number(i), [this, i] { select(int(i)); }, 14));
        }
        // One line that scrolls sideways.
        auto strip = std::make_shared<rich::RichScroll>(row);
        column->add(keyedBlock(strip, QStringLiteral("view-tabs")), gap ? 12 : 0);
      } else {
        auto seg = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
        std::vector<feed::BlockPtr> cells;
        for (std::size_t i = 0; i < b.tabs.size(); ++i) {
          const bool on = int(i) == _selected;
          auto label = textBlock(b.tabs[i].label.value_or(QString()), AppText::weight(rich::shownLabel(), on ? 600 : 500),
                                 on ? t.text : t.text2, 1);
          auto cell = boxOf(hCentre(label), on ? t.segment : QColor(), 8, QMarginsF(8, 6, 8, 6), true);
          cells.push_back(_pressable(cell, QStringLiteral("view-seg-") + QString::number(i), [this, i] { select(int(i)); }, 8));
        }
        auto track = boxOf(std::make_shared<GridBlock>(std::move(cells), int(b.tabs.size())), t.fill, 10, QMarginsF(3, 3, 3, 3), true);
        column->add(keyedBlock(track, QStringLiteral("view-tabs")), gap ? 12 : 0);
      }
      column->add(_items(b.tabs[_selected].nodes, inner, QStringLiteral("view-tab-") + QString::number(_selected)), 12);
    } else {
      column->add(_items(b.tabs[0].nodes, inner, QStringLiteral("view-tab-0")), gap ? 12 : 0);
    }
  }
  auto card = boxOf(column, t.card, 18, QMarginsF(14, 14, 14, 14), true, t.border);
  _content = keyedBlock(card, QStringLiteral("view-block"));
  adopt(*_content);
}

feed::BlockPtr buildViewBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<ViewBlock>(QStringLiteral("view"), body, &ViewBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<ViewBlockView>(env, model);
}

}  // namespace stat_cards
