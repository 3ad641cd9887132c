#include "picks/parcel_view.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply_cards/card_parts.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"

namespace picks {

namespace {

using reply_cards::PillLook;
using reply_cards::pillBlock;
using reply_cards::rowBlock;
using reply_cards::spreadRow;

struct StatusLook {
  QColor background, foreground;
  QString icon;
};

StatusLook statusLook(const AppTokens& t, const QString& status) {
  if (status == QLatin1String("created")) return {t.inset(), t.text2, QStringLiteral("package")};
  if (status == QLatin1String("transit")) return {t.blueTint, t.blue, QStringLiteral("truck")};
  if (status == QLatin1String("out")) return {t.accentTint, t.accentText, QStringLiteral("truck")};
  if (status == QLatin1String("ready")) return {t.greenTint, t.green, QStringLiteral("package-check")};
  if (status == QLatin1String("delivered")) return {t.greenTint, t.green, QStringLiteral("circle-check")};
  if (status == QLatin1String("exception")) return {t.redTint, t.red, QStringLiteral("circle-alert")};
  if (status == QLatin1String("returned")) return {t.amberTint, t.amber, QStringLiteral("circle-alert")};
  return {t.inset(), t.text3, QStringLiteral("package")};
}

// Hands a request to the chat; the card shows no answer of its own.
QCoro::Task<> handOn(std::function<QCoro::Task<bool>(QString)> send, QString request) {
  auto sending = send(std::move(request));
  co_await std::move(sending);
}

feed::BlockPtr text(const QString& s, const TextStyle& style, QColor color, int lines = 0) {
  return std::make_shared<feed::TextBlock>(s, style, color, lines);
}

feed::BlockPtr icon(const QString& name, qreal size, QColor color, qreal stroke = 1.75) {
  return std::make_shared<rich::RichIcon>(name, size, color, stroke);
}

// The carrier's tile: its initials on a tint the carrier's name hash picks.
feed::BlockPtr tile(const QString& carrier, const QString& initials, const AppTokens& t) {
  const std::pair<QColor, QColor> tones[] = {
      {t.accentTint, t.accentText}, {t.blueTint, t.blue}, {t.greenTint, t.green}, {t.amberTint, t.amber}};
  const auto [bg, ink] = tones[carrierTone(carrier)];
  TextStyle style = AppText::weight(rich::richTitle(), 700);
  style.size = 16;
  style.height = 1.0;
  return std::make_shared<feed::PaintedBlock>(
      [](qreal) { return QSizeF(44, 44); },
      [bg, ink, initials, style](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawRoundedRect(r, 12, 12);
        p.setPen(ink);
        p.setFont(style.font());
        p.drawText(r, Qt::AlignCenter, initials);
        p.restore();
      });
}

// One line of text drawn in `style`, shrunk to fit the width instead of wrapping.
feed::BlockPtr fitted(const QString& s, const TextStyle& style, QColor color) {
  const qreal lineH = style.lineHeight().value_or(style.size * 1.2);
  return std::make_shared<feed::PaintedBlock>(
      [lineH](qreal w) { return QSizeF(w, lineH); },
      [s, style, color](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        QFont f = style.font();
        const qreal natural = QFontMetricsF(f).horizontalAdvance(s);
        if (natural > r.width() && natural > 0) {
          const qreal scale = r.width() / natural;
          if (f.pixelSize() > 0) f.setPixelSize(std::max(1, int(f.pixelSize() * scale)));
          else f.setPointSizeF(std::max(1.0, f.pointSizeF() * scale));
        }
        p.save();
        p.setFont(f);
        p.setPen(color);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, s);
        p.restore();
      },
      feed::PaintedBlock::HitFn(), s);
}

// A step's marker: current, done or coming, with the line down to the next.
feed::BlockPtr marker(bool current, bool done, const AppTokens& t) {
  const QColor tint = t.accentTint, accent = t.accent, green = t.green, page = t.bg, ring = t.border;
  return std::make_shared<feed::PaintedBlock>(
      [](qreal) { return QSizeF(22, 22); },
      [=](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(r.left() + 11, r.top() + 11);
        const QRectF small(c - QPointF(7, 7), QSizeF(14, 14));
        const QPainterPath& check = LucideIcon::pathOf(QStringLiteral("check"));
        if (current) {
          p.setPen(Qt::NoPen);
          p.setBrush(tint);
          p.drawEllipse(QRectF(r.topLeft(), QSizeF(22, 22)));
          p.setBrush(accent);
          p.drawEllipse(small);
          LucideIcon::paint(p, QRectF(c - QPointF(5, 5), QSizeF(10, 10)), check, Qt::white, 2.5);
        } else if (done) {
          p.setPen(Qt::NoPen);
          p.setBrush(green);
          p.drawEllipse(small);
          LucideIcon::paint(p, QRectF(c - QPointF(5, 5), QSizeF(10, 10)), check, page, 2.5);
        } else {
          p.setPen(QPen(ring, 2));
          p.setBrush(Qt::NoBrush);
          p.drawEllipse(small.adjusted(1, 1, -1, -1));
        }
        p.restore();
      });
}

// A step row: the marker column with its connector, then the text and its time and place.
feed::BlockPtr stepRow(const ParcelStep& step, bool current, bool last, const AppTokens& t) {
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
  const bool pending = !step.done && !current;
  col->add(text(step.text, AppText::weight(rich::richBody(), current ? 600 : 400), pending ? t.text2 : t.text, 3));
  QStringList sub;
  if (step.time) sub << *step.time;
  if (step.place) sub << *step.place;
  if (!sub.isEmpty()) col->add(text(sub.join(QStringLiteral(" · ")), AppText::tnum(rich::richCaption()), t.text3, 2));
  feed::BoxBlock::Look pad;
  pad.padding = QMarginsF(0, 1, 0, last ? 0 : 12);
  pad.stretch = true;
  auto body = std::make_shared<feed::BoxBlock>(col, pad);
  auto mark = marker(current, step.done, t);
  const QColor line = t.border;
  auto row = spreadRow(mark, body, nullptr, 12, false);
  QStringList spoken;
  if (current) spoken << QStringLiteral("сейчас");
  spoken << (step.done ? QStringLiteral("выполнено") : QStringLiteral("впереди"));
  if (step.time) spoken << *step.time;
  spoken << step.text;
  if (step.place) spoken << *step.place;
  const QString label = spoken.join(QStringLiteral(", "));
  return std::make_shared<feed::PaintedBlock>(
      [row](qreal w) { return row->size(w); },
      [row, last, line, label](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        if (!last) p.fillRect(QRectF(r.left() + 10, r.top() + 22, 2, r.height() - 22), line);
        row->paint(p, r.topLeft(), env.shifted(r.topLeft()));
        feed::AccessibleNode node;
        node.key = QStringLiteral("parcel-step");
        node.role = QAccessible::StaticText;
        node.name = label;
        env.noteAccessible(std::move(node), QRectF(QPointF(), r.size()));
      },
      feed::PaintedBlock::HitFn(), step.text);
}

feed::BlockPtr detailLine(const QString& iconName, const QString& s, const AppTokens& t) {
  feed::BoxBlock::Look down;
  down.padding = QMarginsF(0, 2, 0, 0);
  return spreadRow(std::make_shared<feed::BoxBlock>(icon(iconName, 18, t.text3), down),
                   text(s, rich::richBody(), t.text, 3), nullptr, 12, false);
}

// A pressable part with a key, a tooltip and an action; the action also listed for press().
feed::BlockPtr pressable(feed::BlockPtr child, const QString& key, const QString& label, std::function<void()> act,
                         qreal radius, std::map<QString, std::function<void()>>& actions) {
  actions[key] = act;
  auto press = std::make_shared<feed::PressBlock>(child, key, label, [act](QPoint, QRect) { act(); }, radius);
  press->setAccessible(label);
  return press;
}

}  // namespace

ParcelBlockView::ParcelBlockView(std::shared_ptr<const ParcelBlock> block, feed::RichBlockContext env)
    : _block(std::move(block)), _env(std::move(env)) {}

bool ParcelBlockView::copied(const QString& what) const {
  const auto it = _copied.find(what);
  return it != _copied.end() && it->second;
}

const QTimer* ParcelBlockView::resetTimer(const QString& what) const {
  const auto it = _timers.find(what);
  return it == _timers.end() ? nullptr : it->second.get();
}

int ParcelBlockView::shownSteps() const {
  const int n = int(_block->steps.size());
  if (_env.snapshot) return std::min(n, kSnapshotSteps);
  return _expanded ? n : std::min(n, kFewSteps);
}

int ParcelBlockView::firstShownStep() const {
  const int n = int(_block->steps.size());
  const int shown = shownSteps();
  if (shown >= n || _block->steps.front().done == false) return 0;
  // The current step is the last done one: it and what follows stay in view.
  for (int i = 1; i < n; ++i)
    if (!_block->steps[std::size_t(i)].done) return std::min(n - shown, i - 1);
  return 0;
}

QString ParcelBlockView::summary() const {
  const ParcelBlock& b = *_block;
  QStringList parts{b.carrier};
  if (b.track) parts << *b.track;
  parts << parcelStatusWord(b.status);
  if (b.statusText) parts << *b.statusText;
  if (b.eta) parts << QStringLiteral("ожидается ") + *b.eta;
  if (b.pickup.code) parts << QStringLiteral("код выдачи ") + (_env.snapshot ? QStringLiteral("скрыт") : *b.pickup.code);
  return QStringLiteral("Посылка: ") + parts.join(QStringLiteral(", "));
}

void ParcelBlockView::_copy(const QString& what, const QString& value, const QString& notice) {
  QGuiApplication::clipboard()->setText(value);
  if (_env.say) _env.say(notice, {});
  _copied[what] = true;
  auto& timer = _timers[what];
  if (!timer) {
    timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setInterval(kCopiedMs);
    // The timer dies with the card, so its end never reaches a card that went.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, what] {
      _copied[what] = false;
      _changed();
    });
  }
  timer->start();
  _changed();
}

void ParcelBlockView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const std::size_t mark = env.accessibleMark();
  feed::WrapperBlock::paint(p, at, env);
  feed::AccessibleNode node;
  node.key = QStringLiteral("parcel-block");
  node.role = QAccessible::Grouping;
  node.name = summary();
  env.noteAccessibleAround(std::move(node), QRectF(QPointF(), lastSize()), mark);
}

void ParcelBlockView::_addHead(feed::ColumnBlock& card) {
  const ParcelBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snapshot = _env.snapshot;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  const auto self = [weak] { return std::static_pointer_cast<ParcelBlockView>(weak.lock()); };
  // Head: tile, carrier and track.
  auto names = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
  names->add(text(b.carrier, rich::richTitle(), t.text, 2), {}, feed::Cross::stretch);
  _keys << QStringLiteral("parcel-carrier");
  if (b.track) {
    TextStyle code = AppText::code();
    code.size = 13.5;
    auto number = std::make_shared<feed::TextBlock>(*b.track, code, t.text2, 1);
    number->setSingleLine(true);
    _keys << QStringLiteral("parcel-track");
    if (snapshot) {
      names->add(number, 2);
    } else {
      const bool on = copied(QStringLiteral("track"));
      auto content = rowBlock({number, icon(on ? QStringLiteral("copy-check") : QStringLiteral("copy"), 16,
                                            on ? t.green : t.text3)},
                              8);
      feed::BoxBlock::Look pad;
      pad.padding = QMarginsF(0, 8, 0, 8);
      pad.minHeight = 40;
      const QString track = *b.track;
      names->add(pressable(std::make_shared<feed::BoxBlock>(content, pad), QStringLiteral("parcel-track"),
                           QStringLiteral("Скопировать трек-номер ") + track,
                           [self, track] {
                             if (auto v = self()) v->_copy(QStringLiteral("track"), track, QStringLiteral("Трек скопирован"));
                           },
                           8, _actions));
    }
  }
  card.add(spreadRow(tile(b.carrier, b.initials(), t), names, nullptr, 12, false));

}

void ParcelBlockView::_addStatus(feed::ColumnBlock& card) {
  const ParcelBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  // Status and expected date.
  const StatusLook look = statusLook(t, b.status);
  const QString word = parcelStatusWord(b.status);
  auto status = std::make_shared<feed::WrapBlock>(10, 6, Qt::AlignLeft, false);
  PillLook pill;
  pill.fill = look.background;
  pill.text = look.foreground;
  pill.radius = 14;
  pill.padding = QMarginsF(10, 5, 10, 5);
  {
    auto w = std::make_shared<feed::TextBlock>(word, AppText::weight(rich::richLabel(), 600), look.foreground, 1);
    w->setSingleLine(true);
    feed::BoxBlock::Look box;
    box.padding = pill.padding;
    box.fill = pill.fill;
    box.radius = 14;
    status->add(std::make_shared<feed::BoxBlock>(rowBlock({icon(look.icon, 15, look.foreground), w}, 6), box));
  }
  _keys << QStringLiteral("parcel-status");
  if (b.eta) {
    status->add(text(QStringLiteral("Ожидается: ") + *b.eta, AppText::tnum(AppText::weight(rich::richBody(), 600)), t.text, 2));
    _keys << QStringLiteral("parcel-eta");
  }
  card.add(status, 12);
  if (b.statusText && b.statusText->toLower() != word.toLower()) {
    card.add(text(*b.statusText, rich::richBody(), t.text2, 3), 8);
    _keys << QStringLiteral("parcel-status-text");
  }
  if (b.updated)
    card.add(text(QStringLiteral("Обновлено: ") + *b.updated, AppText::tnum(rich::richCaption()), t.text3, 1), 2);

}

void ParcelBlockView::_addPlate(feed::ColumnBlock& card) {
  const ParcelBlock& b = *_block;
  const bool snapshot = _env.snapshot;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  const auto self = [weak] { return std::static_pointer_cast<ParcelBlockView>(weak.lock()); };
  // The pickup code on a plate in the light set, whatever the theme.
  if (b.pickup.code) {
    const AppTokens& light = AppTokens::light();
    const QString shown = snapshot ? maskPickupCode(*b.pickup.code) : *b.pickup.code;
    auto plate = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
    TextStyle heading = AppText::weight(rich::richCaption(), 700);
    heading.letterSpacing = 1.2;
    plate->add(text(QStringLiteral("КОД ВЫДАЧИ"), heading, light.text3, 1));
    TextStyle big = AppText::weight(AppText::code(), 700);
    big.size = 38;
    big.height = 1.1;
    big.letterSpacing = 2.0;
    plate->add(fitted(shown, big, light.text), 6);
    _keys << QStringLiteral("parcel-code");
    if (!snapshot) {
      const bool on = copied(QStringLiteral("code"));
      plate->add(rowBlock({icon(on ? QStringLiteral("copy-check") : QStringLiteral("copy"), 16, on ? light.green : light.text2),
                           text(on ? QStringLiteral("Скопировано") : QStringLiteral("Копировать"),
                                AppText::weight(rich::richLabel(), 600), on ? light.green : light.text2, 1)},
                          6),
                 8);
    }
    feed::BoxBlock::Look box;
    box.fill = light.card;
    box.border = light.border;
    box.radius = 12;
    box.padding = QMarginsF(16, 12, 16, 12);
    box.maxWidth = 440;
    box.stretch = true;
    auto boxed = std::make_shared<feed::BoxBlock>(plate, box);
    _keys << QStringLiteral("parcel-code-plate");
    feed::BlockPtr shownPlate = boxed;
    if (!snapshot) {
      const QString code = *b.pickup.code;
      shownPlate = pressable(boxed, QStringLiteral("parcel-code-plate"), QStringLiteral("Скопировать код выдачи ") + code,
                             [self, code] {
                               if (auto v = self()) v->_copy(QStringLiteral("code"), code, QStringLiteral("Код скопирован"));
                             },
                             12, _actions);
    }
    // At most 440 wide, aligned left.
    card.add(std::make_shared<feed::PaintedBlock>(
                  [shownPlate](qreal w) { return shownPlate->size(std::min<qreal>(w, 440)); },
                  [shownPlate](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
                    shownPlate->paint(p, r.topLeft(), env.shifted(r.topLeft()));
                  },
                  [shownPlate](QPointF at, QSizeF) { return shownPlate->hitTest(at); }, shown),
              14);
  }

}

void ParcelBlockView::_addLines(feed::ColumnBlock& card) {
  const ParcelBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  // Route and pickup point.
  std::vector<feed::BlockPtr> lines;
  if (b.from || b.to) {
    QStringList route;
    if (b.from) route << *b.from;
    if (b.to) route << *b.to;
    lines.push_back(detailLine(QStringLiteral("map-pin"), route.join(QStringLiteral(" → ")), t));
  }
  if (b.pickup.place) lines.push_back(detailLine(QStringLiteral("package-check"), *b.pickup.place, t));
  if (b.pickup.address) lines.push_back(detailLine(QStringLiteral("map-pin"), *b.pickup.address, t));
  if (b.pickup.hours) lines.push_back(detailLine(QStringLiteral("clock"), *b.pickup.hours, t));
  if (b.pickup.shelf) lines.push_back(detailLine(QStringLiteral("scan-barcode"), QStringLiteral("Ячейка ") + *b.pickup.shelf, t));
  if (b.pickup.until) lines.push_back(detailLine(QStringLiteral("clock"), QStringLiteral("Хранится ") + *b.pickup.until, t));
  if (b.weight) lines.push_back(detailLine(QStringLiteral("package"), *b.weight, t));
  for (std::size_t i = 0; i < lines.size(); ++i) card.add(lines[i], i == 0 ? 14 : 8);

}

void ParcelBlockView::_addSteps(feed::ColumnBlock& card) {
  const ParcelBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snapshot = _env.snapshot;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  const auto self = [weak] { return std::static_pointer_cast<ParcelBlockView>(weak.lock()); };
  // Steps.
  if (!b.steps.empty()) {
    card.add(text(QStringLiteral("Этапы"), AppText::weight(rich::richLabel(), 600), t.text3, 1), 16);
    auto steps = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
    const int from = firstShownStep(), to = from + shownSteps();
    const auto current = b.currentStep();
    for (int i = from; i < to; ++i)
      steps->add(stepRow(b.steps[std::size_t(i)], current == i, i == to - 1, t));
    card.add(steps, 8);
    _keys << QStringLiteral("parcel-steps");
    if (!snapshot && int(b.steps.size()) > kFewSteps) {
      const QString label = _expanded ? QStringLiteral("Свернуть") : QStringLiteral("Показать все (%1)").arg(b.steps.size());
      feed::BoxBlock::Look pad;
      pad.padding = QMarginsF(0, 10, 8, 10);
      pad.minHeight = 40;
      auto face = std::make_shared<feed::BoxBlock>(text(label, AppText::weight(rich::richLabel(), 600), t.accentText, 1), pad);
      auto row = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
      row->add(pressable(face, QStringLiteral("parcel-steps-toggle"),
                         _expanded ? QStringLiteral("Свернуть этапы") : QStringLiteral("Показать все этапы"),
                         [self] {
                           if (auto v = self()) {
                             v->_expanded = !v->_expanded;
                             v->_changed();
                           }
                         },
                         8, _actions));
      card.add(row);
      _keys << QStringLiteral("parcel-steps-toggle");
    }
  }

}

void ParcelBlockView::_addActions(feed::ColumnBlock& card) {
  const ParcelBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snapshot = _env.snapshot;
  // Actions.
  const auto link = b.trackingUrl();
  const bool canOpen = !snapshot && link && _env.openLink;
  const bool watch = !snapshot && _env.send && _env.last && !_env.live && b.track &&
                     b.status != QLatin1String("delivered") && b.status != QLatin1String("returned");
  if (canOpen || watch) {
    auto row = std::make_shared<feed::WrapBlock>(8, 8);
    if (canOpen) {
      PillLook look;
      look.border = t.border;
      look.text = t.text;
      look.radius = 10;
      look.padding = QMarginsF(12, 7, 14, 7);
      const auto open = _env.openLink;
      const QString url = *link;
      row->add(pressable(pillBlock(QStringLiteral("external-link"), QStringLiteral("Отследить"), rich::richLabel(), look),
                         QStringLiteral("parcel-open"), QStringLiteral("Отследить"), [open, url] { open(url); }, 10,
                         _actions));
      _keys << QStringLiteral("parcel-open");
    }
    if (watch) {
      PillLook look;
      look.fill = t.fill;
      look.text = t.text;
      look.radius = 10;
      look.padding = QMarginsF(12, 7, 14, 7);
      const auto send = _env.send;
      const QString request = b.watchText();
      row->add(pressable(pillBlock(QStringLiteral("bell-ring"), QStringLiteral("Следить за статусом"), rich::richLabel(), look),
                         QStringLiteral("parcel-watch"), QStringLiteral("Следить за статусом"),
                         [send, request] { platform::quietly(handOn(send, request)); },
                         10, _actions));
      _keys << QStringLiteral("parcel-watch");
    }
    card.add(row, 14);
  }

}

void ParcelBlockView::_build(qreal) {
  const AppTokens& t = AppTokens::of(nullptr);
  _keys = {QStringLiteral("parcel-block")};
  _actions.clear();
  auto card = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  _addHead(*card);
  _addStatus(*card);
  _addPlate(*card);
  _addLines(*card);
  _addSteps(*card);
  _addActions(*card);
  feed::BoxBlock::Look frame;
  frame.fill = t.card;
  frame.border = t.border;
  frame.radius = 18;
  frame.padding = QMarginsF(16, 16, 16, 16);
  frame.stretch = true;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _content = std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(card, frame), outer);
  adopt(*_content);
}

feed::BlockPtr buildParcelBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<ParcelBlock>(QStringLiteral("parcel"), body, &ParcelBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<ParcelBlockView>(model, env);
}

}  // namespace picks
