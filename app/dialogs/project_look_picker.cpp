#include "dialogs/project_look_picker.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/js_text.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "dialogs/project_icon.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"

using namespace std::chrono_literals;

namespace {

constexpr int kMargin = 20;
constexpr int kGap = 2;         // between grid cells
constexpr int kSwatchGap = 8;   // between colour cells
constexpr int kSwatchBox = 44;  // colour cell height
constexpr qreal kCircle = 24;

const char kEmoji[] =
    "🎪🎭🧠📚✍️🎨📷🎬🎵🎤🏠👶❤️🎁🛒🔧🚗💪🏃🚴🧘💊🏆✈️🗺️⛰️🏕️🏖️🚆☕🍕🍰🍷🍳🌿🌸🌳🐾🐱🐶🐦🐟💼📈💰📊⚖️📬🎓🔬"
    "💡🌍💻🤖🚀🐞🎮⭐🔥⚡🌙🧩👑♾️😀😎🤔🦁🦄🌈🎯📌🗂️🔒";

TextStyle headingStyle() { return AppText::weight(AppText::label(), 600); }

}  // namespace

const QStringList& pickerEmoji() {
  static const QStringList list = [] {
    const QString all = QString::fromUtf8(kEmoji);
    QStringList out;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, all);
    qsizetype from = 0;
    while (f.toNextBoundary() != -1) {
      out.append(all.mid(from, f.position() - from));
      from = f.position();
    }
    return out;
  }();
  return list;
}

// A rounded square holding a glyph or an emoji; tinted and outlined in the current colour while
// chosen.
class LookCell : public Pressable {
 public:
  LookCell(QString glyphIcon, QString emoji, QWidget* parent)
      : Pressable(parent), _glyphIcon(std::move(glyphIcon)), _emoji(std::move(emoji)),
        _fill(this, QColor(Qt::transparent)), _border(this, QColor(Qt::transparent)) {
    setRadius(12);
    _tipTimer.setSingleShot(true);
    _tipTimer.setInterval(600ms);
    connect(&_tipTimer, &QTimer::timeout, this, [this] {
      if (underMouse()) QToolTip::showText(mapToGlobal(QPoint(0, height())), toolTip(), this);
    });
  }

  void setChosen(bool chosen, const QColor& color) {
    _chosen = chosen;
    _color = color;
    setSelected(chosen);
    QColor fill = color, border = color;
    fill.setAlphaF(chosen ? 0.13f : 0);
    border.setAlphaF(chosen ? 1 : 0);
    const auto d = AppMotion::d(this, 150ms);
    _fill.to(QVariant(fill), d, QEasingCurve::OutCubic);
    _border.to(QVariant(border), d, QEasingCurve::OutCubic);
    update();
  }
  bool chosen() const { return _chosen; }
  const QString& emoji() const { return _emoji; }

 protected:
  // The tip waits 600 ms, longer than the theme's tooltips.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) return true;
    return Pressable::event(event);
  }
  void enterEvent(QEnterEvent* event) override {
    if (!toolTip().isEmpty()) _tipTimer.start();
    Pressable::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    _tipTimer.stop();
    Pressable::leaveEvent(event);
  }
  QSize contentSize() const override { return QSize(40, 40); }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.fillPath(roundedRect(r, 12), _fill.color());
    if (_border.color().alpha() > 0) {
      p.setPen(QPen(_border.color(), 2));
      p.drawPath(roundedRect(r, 12));
    }
    const QPointF c = QRectF(rect()).center();
    if (_emoji.isEmpty()) {
      const QRectF box(c.x() - 11, c.y() - 11, 22, 22);
      LucideIcon::paint(p, box, LucideIcon::pathOf(_glyphIcon), _chosen ? _color : t.text, 1.75);
      return;
    }
    TextStyle style = AppTextScale::at(this, AppText::title());
    style.height = 1.1;
    drawLine(p, _emoji, style, QRectF(rect()), Qt::AlignHCenter, t.text);
  }

 private:
  QString _glyphIcon, _emoji;
  bool _chosen = false;
  QColor _color;
  Tween _fill, _border;
  QTimer _tipTimer;
};

// One palette colour: a circle centred in its box, ringed while chosen.
class LookSwatch : public Pressable {
 public:
  LookSwatch(QString key, QWidget* parent)
      : Pressable(parent), _key(std::move(key)), _ring(this, qreal(0)) {
    setRadius(999);
    setSemanticLabel(QStringLiteral("Цвет ") + _key);
  }
  const QString& key() const { return _key; }
  void setChosen(bool chosen) {
    _chosen = chosen;
    setSelected(chosen);
    _ring.to(QVariant(qreal(chosen ? 1 : 0)), AppMotion::d(this, 150ms), QEasingCurve::OutCubic);
  }
  bool chosen() const { return _chosen; }
  // How far the ring is drawn, 0..1.
  qreal ring() const { return _ring.real(); }

 protected:
  QSize contentSize() const override { return QSize(int(kCircle), kSwatchBox); }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QColor colour = paletteColor(_key, t.brightness);
    const QPointF c = QRectF(rect()).center();
    const qreal r = kCircle / 2, k = _ring.real();
    p.setPen(Qt::NoPen);
    if (k > 0) {
      p.setBrush(colour);
      p.drawEllipse(c, r + 6 * k, r + 6 * k);
      p.setBrush(t.card);
      p.drawEllipse(c, r + 2 * k, r + 2 * k);
    }
    p.setBrush(colour);
    p.drawEllipse(c, r, r);
  }

 private:
  QString _key;
  bool _chosen = false;
  Tween _ring;
};

ProjectLookPicker::ProjectLookPicker(Json project, OnPick onPick, QWidget* parent)
    : QWidget(parent), _project(std::move(project)), _onPick(std::move(onPick)) {
  if (const Json* icon = jsonFind(_project, "icon"); icon && icon->is_string())
    _icon = QString::fromStdString(icon->get<std::string>());
  _color = projectColorKey(_project);
  // The dialog is heard by what it changes, not as a bare "dialog".
  setAccessibleName(QStringLiteral("Иконка и цвет"));
  _build();
  _sync();
}

Json ProjectLookPicker::look() const {
  Json look = _project.is_object() ? _project : Json::object();
  look["icon"] = _icon ? jsonValue(*_icon) : Json();
  look["color"] = jsonValue(_color);
  return look;
}

int ProjectLookPicker::columns() const {
  const QWidget* w = window();
  return w && w != this && w->width() < 500 ? 7 : 8;
}

QString ProjectLookPicker::_query() const { return jsTrim(_search->lineEdit()->text()); }

void ProjectLookPicker::_build() {
  const AppTokens& t = AppTokens::of(this);
  setObjectName(QStringLiteral("project-look-picker"));
  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setWidgetResizable(false);
  _scroll->viewport()->setAutoFillBackground(false);
  _body = new QWidget;
  _body->setAutoFillBackground(false);
  _scroll->setWidget(_body);
  _body->setAutoFillBackground(false);  // setWidget turns it on; the card shows through

  _headerIcon = new ProjectIcon(look(), 24, true, false, false, _body);
  QString title;
  if (const Json* v = jsonFind(_project, "title"); v && !v->is_null()) title = jsonTextForm(*v);
  _title = new KitLabel(title, AppText::weight(AppText::title(), 600), t.text, 1, _body);

  for (const ProjectPaletteEntry& e : projectPalette()) {
    auto* s = new LookSwatch(e.key, _body);
    s->setObjectName(QStringLiteral("look-color-") + e.key);
    const QString key = e.key;
    s->setOnTap([this, key] { pick(std::nullopt, key); });
    _swatches.append(s);
  }

  _search = new AppSearchField(QStringLiteral("Поиск: «цирк», «кот», «деньги»…"), {}, false, _body);
  _search->setObjectName(QStringLiteral("look-search"));
  connect(_search->lineEdit(), &QLineEdit::textChanged, this, [this] { _relayout(); });

  _chipRow = new QScrollArea(_body);
  _chipRow->setFrameShape(QFrame::NoFrame);
  _chipRow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _chipRow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _chipRow->viewport()->setAutoFillBackground(false);
  auto* chipBody = new QWidget;
  chipBody->setAutoFillBackground(false);
  auto* chipLine = new QHBoxLayout(chipBody);
  chipLine->setContentsMargins(0, 0, 0, 0);
  chipLine->setSpacing(6);

  const QList<GlyphGroup>& groups = glyphGroups();
  for (qsizetype g = 0; g < groups.size(); ++g) {
    auto* head = new KitLabel(groups[g].title, headingStyle(), t.text3, 1, _body);
    head->setHeading(true);
    head->setObjectName(QStringLiteral("look-group-%1").arg(g));
    _groupHeads.append(head);
    auto* chip = new AppChip(groups[g].title, false, [this, head] { _jump(head); });
    chip->setObjectName(QStringLiteral("look-chip-%1").arg(g));
    chipLine->addWidget(chip);
    _chips.append(chip);
    QList<LookCell*> cells;
    for (const ProjectGlyph& glyph : groups[g].glyphs) {
      auto* cell = new LookCell(glyph.icon, QString(), _body);
      cell->setObjectName(QStringLiteral("look-glyph-") + glyph.key);
      const QString tip = glyph.words.section(QLatin1Char(' '), 0, 0);
      cell->setToolTip(tip);
      cell->setSemanticLabel(tip);
      const QString key = glyph.key;
      cell->setOnTap([this, key] {
        pick(key == QLatin1String("folder") ? std::nullopt : std::optional<QString>(key),
             std::nullopt, true);
      });
      cells.append(cell);
    }
    _glyphCells.append(cells);
  }

  _nothing = new KitLabel(QStringLiteral("Ничего. Попробуйте другое слово или эмодзи ниже."),
                          AppText::body(), t.text3, 0, _body);
  _nothing->setObjectName(QStringLiteral("look-nothing"));

  _emojiHead = new KitLabel(QStringLiteral("Эмодзи"), headingStyle(), t.text3, 1, _body);
  _emojiHead->setHeading(true);
  _emojiHead->setObjectName(QStringLiteral("look-emoji-heading"));
  auto* emojiChip =
      new AppChip(QStringLiteral("😀 Эмодзи"), false, [this] { _jump(_emojiHead); });
  emojiChip->setObjectName(QStringLiteral("look-chip-emoji"));
  chipLine->addWidget(emojiChip);
  _chips.append(emojiChip);
  chipBody->adjustSize();
  _chipRow->setWidget(chipBody);
  chipBody->setAutoFillBackground(false);

  const QStringList& emoji = pickerEmoji();
  for (qsizetype i = 0; i < emoji.size(); ++i) {
    auto* cell = new LookCell(QString(), emoji[i], _body);
    cell->setObjectName(QStringLiteral("look-emoji-%1").arg(i));
    cell->setSemanticLabel(emoji[i]);
    const QString e = emoji[i];
    cell->setOnTap([this, e] { pick(e, std::nullopt, true); });
    _emojiCells.append(cell);
  }

  AppTextField::Options o;
  o.hint = QStringLiteral("Другое эмодзи — вставьте сюда");
  o.onSubmitted = [this](const QString& text) {
    if (std::optional<QString> e = leadingEmoji(text)) pick(*e, std::nullopt, true);
  };
  _paste = new AppTextField(std::move(o), _body);
  _paste->setObjectName(QStringLiteral("look-paste"));

  _scroll->viewport()->installEventFilter(this);
  _chipRow->viewport()->installEventFilter(this);
  _jumpAnim = new QVariantAnimation(this);
  connect(_jumpAnim, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { _scroll->verticalScrollBar()->setValue(v.toInt()); });
}

void ProjectLookPicker::pick(std::optional<QString> newIcon, std::optional<QString> newColor,
                             bool iconGiven) {
  if (iconGiven) _icon = std::move(newIcon);
  if (newColor) _color = *newColor;
  _sync();
  if (_onPick) {
    auto call = _onPick;  // the callback may close the dialog
    call(_icon, _color);
  }
}

void ProjectLookPicker::_sync() {
  const QColor colour = paletteColor(_color, AppTokens::of(this).brightness);
  _headerIcon->setProject(look());
  for (LookSwatch* s : _swatches) s->setChosen(s->key() == _color);
  const QString chosenKey = _icon.value_or(QStringLiteral("folder"));
  const QList<GlyphGroup>& groups = glyphGroups();
  for (qsizetype g = 0; g < groups.size(); ++g)
    for (qsizetype i = 0; i < groups[g].glyphs.size(); ++i)
      _glyphCells[g][i]->setChosen(groups[g].glyphs[i].key == chosenKey, colour);
  for (LookCell* c : _emojiCells) c->setChosen(_icon && *_icon == c->emoji(), colour);
}

void ProjectLookPicker::_relayout() {
  if (_laying) return;
  _laying = true;
  const int w = _scroll->viewport()->width();
  const int h = _lay(w, true);
  _body->resize(w, h);
  _laidOut = true;
  _laying = false;
}

int ProjectLookPicker::_lay(int width, bool apply) {
  const int avail = std::max(width - 2 * kMargin, 0);
  int y = 16;
  auto place = [&](QWidget* w, int x, int top, int wd, int ht) {
    if (!apply) return;
    w->setGeometry(x, top, wd, ht);
    w->show();
  };

  // Header.
  const QSize iconSize = _headerIcon->sizeHint();
  place(_headerIcon, kMargin, y, iconSize.width(), iconSize.height());
  const int titleX = kMargin + iconSize.width() + 12;
  const int titleW = std::max(kMargin + avail - titleX, 0);
  const int titleH = _title->heightForWidth(titleW);
  place(_title, titleX, y + (iconSize.height() - titleH) / 2, titleW, titleH);
  y += iconSize.height() + 12;

  // Colours: the first circle's edge on the margin.
  const int cw = std::clamp((avail - 7 * kSwatchGap) / 8, 24, 44);
  const int x0 = kMargin - (cw - int(kCircle)) / 2;
  for (qsizetype i = 0; i < _swatches.size(); ++i)
    place(_swatches[i], x0 + int(i) * (cw + kSwatchGap), y, cw, kSwatchBox);
  y += kSwatchBox + 10;

  const int searchH = std::max(36, _search->sizeHint().height());
  place(_search, kMargin, y, avail, searchH);
  y += searchH + 8;

  const QString query = _query();
  const bool searching = !query.isEmpty();
  if (apply) _chipRow->setVisible(!searching);
  if (!searching) {
    place(_chipRow, kMargin, y, avail, 42);
    if (apply) {
      QWidget* chips = _chipRow->widget();
      chips->resize(chips->sizeHint().width(), 42);
    }
    y += 42 + 6;
  }

  const int cols = columns();
  const int cell = std::max((avail - (cols - 1) * kGap) / cols, 1);
  auto grid = [&](const QList<LookCell*>& cells) {
    for (qsizetype i = 0; i < cells.size(); ++i) {
      const int r = int(i) / cols, c = int(i) % cols;
      place(cells[i], kMargin + c * (cell + kGap), y + r * (cell + kGap), cell, cell);
    }
    const int rows = int((cells.size() + cols - 1) / cols);
    y += rows > 0 ? rows * cell + (rows - 1) * kGap : 0;
  };
  auto heading = [&](KitLabel* head) {
    const int h = head->heightForWidth(avail);
    place(head, kMargin, y, avail, h);
    y += h + 6;
  };

  const QList<GlyphGroup>& groups = glyphGroups();
  if (searching) {
    QList<LookCell*> found;
    const QList<ProjectGlyph> hits = searchGlyphs(query);
    for (qsizetype g = 0; g < groups.size(); ++g)
      for (qsizetype i = 0; i < groups[g].glyphs.size(); ++i) {
        const QString& key = groups[g].glyphs[i].key;
        const bool hit = std::any_of(hits.begin(), hits.end(),
                                     [&](const ProjectGlyph& h) { return h.key == key; });
        if (hit)
          found.append(_glyphCells[g][i]);
        else if (apply)
          _glyphCells[g][i]->hide();
      }
    if (apply)
      for (KitLabel* head : _groupHeads) head->hide();
    if (found.isEmpty()) {
      const int h = _nothing->heightForWidth(avail);
      place(_nothing, kMargin, y, avail, h);
      y += h;
    } else {
      if (apply) _nothing->hide();
      grid(found);
    }
    y += 16;
  } else {
    if (apply) _nothing->hide();
    for (qsizetype g = 0; g < groups.size(); ++g) {
      heading(_groupHeads[g]);
      grid(_glyphCells[g]);
      y += 14;
    }
  }

  heading(_emojiHead);
  grid(_emojiCells);
  y += 12;

  const int pasteH = _paste->sizeHint().height();
  place(_paste, kMargin, y, avail, pasteH);
  y += pasteH + 16;
  return y;
}

void ProjectLookPicker::_jump(QWidget* heading) {
  if (!_laidOut || !heading || !heading->isVisible()) return;
  QScrollBar* bar = _scroll->verticalScrollBar();
  const int to = std::clamp(heading->y() - 8, bar->minimum(), bar->maximum());
  _jumpAnim->stop();
  const auto d = AppMotion::d(this, 200ms);
  if (d.count() == 0 || to == bar->value()) {
    bar->setValue(to);
    return;
  }
  _jumpAnim->setStartValue(bar->value());
  _jumpAnim->setEndValue(to);
  _jumpAnim->setDuration(int(d.count()));
  _jumpAnim->setEasingCurve(QEasingCurve::OutCubic);
  _jumpAnim->start();
}

bool ProjectLookPicker::eventFilter(QObject* watched, QEvent* event) {
  if (!_jumpAnim) return QWidget::eventFilter(watched, event);  // still building
  if (watched == _scroll->viewport() && event->type() == QEvent::Resize) {
    _relayout();
  } else if (watched == _watchedWindow && event->type() == QEvent::Resize) {
    _relayout();
  } else if (watched == _chipRow->viewport() && event->type() == QEvent::Wheel) {
    // A vertical wheel moves the chip row sideways while it can move.
    auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = _chipRow->horizontalScrollBar();
    const int dy = wheel->angleDelta().y(), dx = wheel->angleDelta().x();
    const int delta = std::abs(dx) > std::abs(dy) ? dx : dy;
    if (bar->maximum() > 0 && delta != 0) {
      bar->setValue(bar->value() - delta / 2);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ProjectLookPicker::showEvent(QShowEvent* event) {
  QWidget* w = window();
  if (w != this && w != _watchedWindow) {
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = w;
    w->installEventFilter(this);
  }
  _relayout();
  QWidget::showEvent(event);
}

void ProjectLookPicker::resizeEvent(QResizeEvent* event) {
  _scroll->setGeometry(rect());
  QWidget::resizeEvent(event);
}

void ProjectLookPicker::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintDialogCard(p, QRectF(rect()), AppTokens::of(this));
}

QCoro::Task<> showProjectLookPicker(QWidget* context,
                                    std::function<void(std::optional<QString>, QString)> onPick,
                                    Json look) {
  AppModalBuilder build = [onPick, look](AppModalHost* host) -> QWidget* {
    return new ProjectLookPicker(look, onPick, host);
  };
  auto task = showAppDialog<bool>(context, std::move(build), true,
                                  QStringLiteral("project-look-picker"));
  co_await std::move(task);
}
