#include "feed/text_selection.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSet>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_tokens.h"
#include "core/js_text.h"
#include "markdown/md_node.h"
#include "markdown/md_parse.h"

QString copyShortcutLabel(bool mac) { return mac ? QStringLiteral("⌘C") : QStringLiteral("Ctrl+C"); }

// Lists, quotes and tables are walked, the other blocks give their text;
// no recursion, whatever the nesting.
QString shownReplyText(const QString& markdown) {
  md::Document::Options options;
  options.extensions = &md::ExtensionSet::gitHubFlavored();
  md::Document doc(options);
  const md::Nodes nodes = doc.parse(markdown);
  static const QSet<QString> walked = {QStringLiteral("ul"),    QStringLiteral("ol"),    QStringLiteral("blockquote"),
                                       QStringLiteral("table"), QStringLiteral("thead"), QStringLiteral("tbody"),
                                       QStringLiteral("section")};
  QStringList lines;
  std::vector<std::pair<const md::Nodes*, std::size_t>> stack{{&nodes, 0}};
  while (!stack.empty()) {
    auto& [list, at] = stack.back();
    if (at >= list->size()) {
      stack.pop_back();
      continue;
    }
    const md::NodePtr& node = (*list)[at++];
    if (!node) continue;
    if (node->isElement() && node->children && walked.contains(node->tag)) {
      stack.push_back({&*node->children, 0});
      continue;
    }
    const QString text = node->textContent();
    if (!jsTrimmed(text).isEmpty()) lines << text;
  }
  return lines.join(u'\n');
}

QString copyShortcutLabel() {
#ifdef Q_OS_MACOS
  return copyShortcutLabel(true);
#else
  return copyShortcutLabel(false);
#endif
}

bool isOnSelection(QPointF point, const QString& fragment,
                   const std::optional<feed::SelectionEnds>& ends, bool laidOut) {
  constexpr qreal kSide = 12, kAbove = 8;
  if (jsTrim(fragment).isEmpty()) return false;
  if (!laidOut) return true;
  if (!ends) return false;
  const QPointF a = ends->start, b = ends->end;
  const bool startOnTop = a.y() <= b.y();
  const QPointF top = startOnTop ? a : b, bottom = startOnTop ? b : a;
  const qreal topLine = startOnTop ? ends->startLineHeight : ends->endLineHeight;
  const qreal span = std::abs(bottom.y() - top.y());
  const qreal largest = std::max(ends->startLineHeight, ends->endLineHeight);
  const qreal x = point.x(), y = point.y();
  if (y < top.y() - topLine - kAbove || y > bottom.y() + kAbove) return false;
  if (span <= 0.6 * largest)  // one line
    return x >= std::min(a.x(), b.x()) - kSide && x <= std::max(a.x(), b.x()) + kSide;
  if (y <= top.y() + kAbove && x < top.x() - kSide) return false;  // first line, before the start
  if (y < bottom.y() - ends->endLineHeight - kAbove) return true;  // a middle line
  return x <= bottom.x() + kSide;                                  // last line, up to the end
}

// ---- Russian text menus ----------------------------------------------------

namespace {

void dropSelection(QWidget* owner) {
  if (auto* line = qobject_cast<QLineEdit*>(owner)) {
    line->deselect();
  } else if (auto* edit = qobject_cast<QTextEdit*>(owner)) {
    QTextCursor c = edit->textCursor();
    c.clearSelection();
    edit->setTextCursor(c);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(owner)) {
    QTextCursor c = plain->textCursor();
    c.clearSelection();
    plain->setTextCursor(c);
  } else if (auto* label = qobject_cast<QLabel*>(owner)) {
    label->setSelection(0, 0);
  }
}

enum class StockEntry { copy, selectAll, share, other };

// Which stock entry an action is: by its name where the toolkit sets one, else
// by its shortcut or its untranslated label.
StockEntry stockEntry(const QAction* action) {
  const QString name = action->objectName();
  const QString text = action->text();
  const qsizetype tab = text.indexOf(u'\t');
  const QString label = QString(tab >= 0 ? text.left(tab) : text).remove(u'&');
  const QString keys = tab >= 0 ? text.mid(tab + 1) : action->shortcut().toString(QKeySequence::NativeText);
  const auto is = [&](const char* objectName, const char* stockLabel, QKeySequence::StandardKey key) {
    if (name == QLatin1String(objectName) || label == QLatin1String(stockLabel)) return true;
    const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
    return key != QKeySequence::UnknownKey && !keys.isEmpty() && keys == shortcut;
  };
  if (is("edit-copy", "Copy", QKeySequence::Copy)) return StockEntry::copy;
  if (is("select-all", "Select All", QKeySequence::SelectAll)) return StockEntry::selectAll;
  if (is("share", "Share", QKeySequence::UnknownKey)) return StockEntry::share;
  return StockEntry::other;
}

}  // namespace

void selectionItemsRu(QMenu* menu, QWidget* owner, std::function<void()> onCopied,
                      bool clearAfterCopy) {
  if (!menu) return;
  for (QAction* action : menu->actions()) {
    const StockEntry entry = stockEntry(action);
    // The stock label's shortcut part ("\tCtrl+C") stays.
    const auto relabel = [action](const QString& label) {
      const QString old = action->text();
      const qsizetype tab = old.indexOf(u'\t');
      action->setText(tab >= 0 ? label + old.mid(tab) : label);
    };
    if (entry == StockEntry::copy) {
      relabel(QStringLiteral("Копировать"));
      if (onCopied || clearAfterCopy) {
        // Runs after the stock copy, which was connected first.
        QPointer<QWidget> target(owner);
        QObject::connect(action, &QAction::triggered, menu, [target, onCopied, clearAfterCopy] {
          if (clearAfterCopy && target) dropSelection(target);
          if (onCopied) onCopied();
        });
      }
    } else if (entry == StockEntry::selectAll) {
      relabel(QStringLiteral("Выделить всё"));
    } else if (entry == StockEntry::share) {
      relabel(QStringLiteral("Поделиться"));
    }
  }
}

QMenu* selectionMenuRu(QWidget* owner, QPoint pos, std::function<void()> onCopied,
                       bool clearAfterCopy) {
  QMenu* menu = nullptr;
  if (auto* line = qobject_cast<QLineEdit*>(owner)) {
    menu = line->createStandardContextMenu();
  } else if (auto* edit = qobject_cast<QTextEdit*>(owner)) {
    menu = edit->createStandardContextMenu(pos);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(owner)) {
    menu = plain->createStandardContextMenu(pos);
  } else if (auto* label = qobject_cast<QLabel*>(owner)) {
    // A label has no public stock menu: the same two entries, named as the stock ones.
    menu = new QMenu(label);
    QPointer<QLabel> target(label);
    QAction* copy = menu->addAction(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("edit-copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(label->hasSelectedText());
    QObject::connect(copy, &QAction::triggered, menu, [target] {
      if (target && target->hasSelectedText()) QGuiApplication::clipboard()->setText(target->selectedText());
    });
    menu->addSeparator();
    QAction* all = menu->addAction(QStringLiteral("Select All"));
    all->setObjectName(QStringLiteral("select-all"));
    all->setEnabled(!label->text().isEmpty());
    QObject::connect(all, &QAction::triggered, menu, [target] {
      if (target) target->setSelection(0, int(target->text().size()));
    });
  }
  if (menu) selectionItemsRu(menu, owner, std::move(onCopied), clearAfterCopy);
  return menu;
}

// ---- SelectionAwareText ------------------------------------------------------

SelectionAwareText::SelectionAwareText(const QString& text, const TextStyle& style, QWidget* parent)
    : QLabel(parent), _style(style) {
  setObjectName(QStringLiteral("selection-aware-text"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setText(text);
  _apply();
}

void SelectionAwareText::setStyle(const TextStyle& style) {
  _style = style;
  _apply();
}

void SelectionAwareText::_apply() {
  setFont(_style.font());
  QPalette p = palette();
  p.setColor(QPalette::WindowText, _style.color.isValid() ? _style.color : AppTokens::of(this).text);
  setPalette(p);
}

void SelectionAwareText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
    if (!_style.color.isValid() && palette().color(QPalette::WindowText) != AppTokens::of(this).text) _apply();
  }
}

void SelectionAwareText::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = selectionMenuRu(this, event->pos());
  if (!menu) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

// ---- DesktopSelectionBar -------------------------------------------------------

namespace {

// The look of the bar and its actions.
struct BarStyle {
  qreal maxPill = 560;
  int shadowRoom = 6;  // around the pill, for its shadow
  int padX = 6, padY = 4;
  int left = 16, right = 68, bottom = 12;  // the place in the feed area
  int actionPadX = 10, actionPadY = 6;
  qreal icon = 14, iconStroke = 1.75;
  int iconGap = 6, hintGap = 5, between = 2;
  int divider = 18, dividerRoom = 4;
  int clearBox = 28, clearTap = 48;
  qreal border = 0.5;
};

const BarStyle& barStyle() {
  static const BarStyle s;
  return s;
}

// One action of the bar: a fully rounded pill with an icon, a label and an
// optional hint.
class BarAction : public Pressable {
 public:
  BarAction(QString icon, QString label, std::optional<QString> hint, bool primary,
            std::function<void()> onTap, QWidget* parent)
      : Pressable(parent), _icon(std::move(icon)), _label(std::move(label)), _hint(std::move(hint)),
        _primary(primary) {
    setAttribute(Qt::WA_Hover);
    setSemanticLabel(_label);
    setOnTap(std::move(onTap));
    setRadius(qreal(contentSize().height()) / 2);
  }

 protected:
  QSize contentSize() const override {
    const BarStyle& s = barStyle();
    const QFontMetricsF label(_labelStyle().font()), caption(AppText::caption().font());
    qreal w = s.actionPadX * 2 + s.icon + s.iconGap + label.horizontalAdvance(_label);
    if (_hint) w += s.hintGap + caption.horizontalAdvance(*_hint);
    const qreal lh = std::max({label.height(), caption.height(), s.icon});
    return QSize(int(std::ceil(w)), int(std::ceil(lh)) + s.actionPadY * 2);
  }

  void paintContent(QPainter& p) override {
    const BarStyle& s = barStyle();
    const AppTokens& t = AppTokens::of(this);
    const QRectF r = contentRect();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = r.height() / 2;
    if (_primary) {
      p.setPen(Qt::NoPen);
      p.setBrush(t.accent);
      p.drawRoundedRect(r, radius, radius);
    } else if (underMouse() || pressed()) {
      p.setPen(Qt::NoPen);
      p.setBrush(pressed() ? t.pressed : t.hover);
      p.drawRoundedRect(r, radius, radius);
    }
    const QColor ink = _primary ? QColor(Qt::white) : t.text;
    qreal x = r.left() + s.actionPadX;
    const QRectF iconBox(x, r.center().y() - s.icon / 2, s.icon, s.icon);
    LucideIcon::paint(p, iconBox, LucideIcon::pathOf(_icon), ink, s.iconStroke);
    x += s.icon + s.iconGap;
    const QFont labelFont = _labelStyle().font();
    const QFontMetricsF lm(labelFont);
    p.setFont(labelFont);
    p.setPen(ink);
    p.drawText(QPointF(x, r.center().y() + (lm.ascent() - lm.descent()) / 2), _label);
    x += lm.horizontalAdvance(_label);
    if (_hint) {
      x += s.hintGap;
      QColor hintInk = _primary ? QColor(255, 255, 255, 204) : t.text3;
      const QFont hintFont = AppText::caption().font();
      const QFontMetricsF hm(hintFont);
      p.setFont(hintFont);
      p.setPen(hintInk);
      p.drawText(QPointF(x, r.center().y() + (hm.ascent() - hm.descent()) / 2), *_hint);
    }
  }

  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return Pressable::event(event);
  }

 private:
  TextStyle _labelStyle() const { return AppText::weight(AppText::caption(), _primary ? 600 : 500); }

  QString _icon, _label;
  std::optional<QString> _hint;
  bool _primary;
};

// The 1 x 18 px line between the actions and the close button.
class BarDivider : public QWidget {
 public:
  explicit BarDivider(QWidget* parent) : QWidget(parent) {
    setFixedSize(1, barStyle().divider);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), AppTokens::of(this).divider);
  }
};

// The row scrolls sideways by the wheel when it does not fit; no bar shows.
class SidewaysScroll : public QScrollArea {
 public:
  explicit SidewaysScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
  }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const QPoint d = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
    const int dx = d.x() != 0 ? d.x() : d.y();
    QScrollBar* bar = horizontalScrollBar();
    if (bar->maximum() <= 0 || dx == 0) {
      event->ignore();
      return;
    }
    bar->setValue(bar->value() - dx);
    event->accept();
  }
};

}  // namespace

DesktopSelectionBar::DesktopSelectionBar(QWidget* parent) : QWidget(parent) {
  const BarStyle& s = barStyle();
  setObjectName(QStringLiteral("desktop-selection-bar"));
  setAttribute(Qt::WA_TranslucentBackground);
  _scroll = new SidewaysScroll(this);
  _row = new QWidget;
  _row->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(_row);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const auto fragmentAction = [this](std::function<void(const QString&)> DesktopSelectionBar::*slot) {
    return [this, slot] {
      // A copy: the action clears the selection, and with it `_fragment`.
      const QString fragment = _fragment;
      if (const auto action = this->*slot) action(fragment);
    };
  };
  auto* copy = new BarAction(QStringLiteral("copy"), QStringLiteral("Копировать"), copyShortcutLabel(),
                             true, fragmentAction(&DesktopSelectionBar::onCopy), _row);
  copy->setObjectName(QStringLiteral("selection-bar-copy"));
  auto* quote = new BarAction(QStringLiteral("undo-2"), QStringLiteral("Ответить на это"), std::nullopt,
                              false, fragmentAction(&DesktopSelectionBar::onQuote), _row);
  quote->setObjectName(QStringLiteral("selection-bar-quote"));
  auto* ask = new BarAction(QStringLiteral("sparkles"), QStringLiteral("Спросить об этом"), std::nullopt,
                            false, fragmentAction(&DesktopSelectionBar::onAsk), _row);
  ask->setObjectName(QStringLiteral("selection-bar-ask"));
  auto* clear = new AppIconButton(
      QStringLiteral("x"),
      [this] {
        if (onClear) onClear();
      },
      QStringLiteral("Снять выделение"), _row);
  clear->setObjectName(QStringLiteral("selection-bar-clear"));
  clear->setSquareSize(s.clearBox);
  clear->setTapSize(s.clearBox, s.clearTap);
  _first = copy;
  row->addWidget(copy, 0, Qt::AlignVCenter);
  row->addSpacing(s.between);
  row->addWidget(quote, 0, Qt::AlignVCenter);
  row->addSpacing(s.between);
  row->addWidget(ask, 0, Qt::AlignVCenter);
  row->addSpacing(s.dividerRoom);
  row->addWidget(new BarDivider(_row), 0, Qt::AlignVCenter);
  row->addSpacing(s.dividerRoom);
  row->addWidget(clear, 0, Qt::AlignVCenter);
  _row->adjustSize();
  _scroll->setWidget(_row);
  hide();
}

bool DesktopSelectionBar::wanted() const { return !_suppressed && !jsTrim(_fragment).isEmpty(); }

void DesktopSelectionBar::setFragment(const QString& fragment) {
  if (fragment == _fragment) return;
  _fragment = fragment;
  _sync();
}

void DesktopSelectionBar::setSuppressed(bool suppressed) {
  if (suppressed == _suppressed) return;
  _suppressed = suppressed;
  _sync();
}

void DesktopSelectionBar::_sync() {
  const bool show = wanted();
  if (show) {
    place();
    raise();
  }
  setVisible(show);
}

int DesktopSelectionBar::_pillHeight() const {
  return _first->sizeHint().height() + 2 * barStyle().padY;
}

QRect DesktopSelectionBar::placeIn(QSize area) const {
  const BarStyle& s = barStyle();
  const QSize row = _row->sizeHint();
  const int room = std::max(0, area.width() - s.left - s.right);
  const int pillW = std::min({int(s.maxPill), row.width() + 2 * s.padX, room});
  const int pillH = _pillHeight();
  // The widget is as tall as the row's tap targets, the pill centred in it;
  // the rest is room for the shadow.
  const int h = std::max(row.height(), pillH + 2 * s.shadowRoom);
  const int pillTop = area.height() - s.bottom - pillH;
  return QRect(s.left + (room - pillW) / 2 - s.shadowRoom, pillTop - (h - pillH) / 2,
               pillW + 2 * s.shadowRoom, h);
}

QRect DesktopSelectionBar::pill() const {
  const BarStyle& s = barStyle();
  const int pillH = _pillHeight();
  return QRect(s.shadowRoom, (height() - pillH) / 2, std::max(0, width() - 2 * s.shadowRoom), pillH);
}

void DesktopSelectionBar::place() {
  QWidget* area = parentWidget();
  if (!area) return;
  QRect at = placeIn(area->size());
  if (bottomLimit) {
    const int limit = bottomLimit(at);
    if (limit < at.bottom() && limit - at.height() >= 0) at.moveBottom(limit);
  }
  setGeometry(at);
}

void DesktopSelectionBar::resizeEvent(QResizeEvent*) {
  const BarStyle& s = barStyle();
  const QRect p = pill();
  _scroll->setGeometry(p.left() + s.padX, 0, std::max(0, p.width() - 2 * s.padX), height());
  _row->resize(_row->sizeHint().width(), height());
}

void DesktopSelectionBar::paintEvent(QPaintEvent*) {
  const BarStyle& s = barStyle();
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(pill());
  const qreal radius = r.height() / 2;
  paintShadows(p, r, radius, t.shadowSm);
  const qreal h = s.border / 2;
  p.setPen(QPen(t.divider, s.border));
  p.setBrush(t.card);
  p.drawRoundedRect(r.adjusted(h, h, -h, -h), radius, radius);
}
