#include "chat/new_chat/new_chat_hero.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/js_text.h"
#include "platform/platform_utils.h"
#include "ui/kit/after_layout.h"
#include "ui/kit/badge.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

// White space as JavaScript's \s and trim see it.
bool blank(QChar c) { return (c.isSpace() && c != QChar(0x85)) || c == QChar(0xFEFF); }

// Line breaks and control characters shown as spaces, so a path stays one paragraph.
QString flattened(QString text) {
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
      c = QLatin1Char(' ');
  }
  return text;
}

const QString kProjectPrefix = QStringLiteral("Проект: ");

// The path line laid out at a width: the prefix in body text3, the path at weight 550 in text2.
struct LaidPath {
  QTextLayout layout;
  qreal height = 0;
};

void layPath(LaidPath& out, const QWidget* w, const QString& path, qreal width) {
  const AppTokens& t = AppTokens::of(w);
  const TextStyle body = AppTextScale::at(w, AppText::body());
  const TextStyle strong = AppTextScale::at(w, AppText::weight(AppText::body(), 550));
  const QString text = kProjectPrefix + path;
  out.layout.setText(text);
  out.layout.setFont(body.font());
  QTextCharFormat prefix;
  prefix.setForeground(t.text3);
  QTextCharFormat rest;
  rest.setFont(strong.font());
  rest.setForeground(t.text2);
  out.layout.setFormats({{0, int(kProjectPrefix.size()), prefix},
                         {int(kProjectPrefix.size()), int(path.size()), rest}});
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  out.layout.setTextOption(option);
  const qreal lineHeight = lineHeightOf(body);
  qreal y = 0;
  out.layout.beginLayout();
  for (QTextLine line = out.layout.createLine(); line.isValid(); line = out.layout.createLine()) {
    line.setLineWidth(std::max<qreal>(width, 1));
    // Lines keep the style's height; the glyphs sit in its middle.
    line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
    y += lineHeight;
  }
  out.layout.endLayout();
  out.height = y;
}

// The greeting: as wide as the line breaker measures it, so that it never wraps at the width it
// asks for.
class GreetingLabel : public KitLabel {
 public:
  using KitLabel::KitLabel;

  QSize sizeHint() const override {
    const TextStyle style = shownStyle();
    QTextLayout layout(text(), style.font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(1e6);
    layout.endLayout();
    const qreal natural = line.isValid() ? line.naturalTextWidth() : 0;
    QSize s = KitLabel::sizeHint();
    s.setWidth(std::max(s.width(), int(std::ceil(natural)) + 1));
    return s;
  }
};

// Watches `self`'s window for size changes; `watched` remembers the window watched so far.
void watchWindow(QWidget* self, QPointer<QWidget>& watched) {
  QWidget* w = self->window();
  if (w == watched.data()) return;
  if (watched) watched->removeEventFilter(self);
  watched = w;
  if (w && w != self) w->installEventFilter(self);
}

}  // namespace

QString greetingFor(const QDateTime& localTime, const QString& name) {
  const int hour = localTime.time().hour();
  QString greeting;
  if (hour >= 5 && hour <= 11)
    greeting = QStringLiteral("Доброе утро");
  else if (hour >= 12 && hour <= 17)
    greeting = QStringLiteral("Добрый день");
  else if (hour >= 18 && hour <= 22)
    greeting = QStringLiteral("Добрый вечер");
  else
    greeting = QStringLiteral("Доброй ночи");
  const QString trimmed = jsTrim(name);
  qsizetype end = 0;
  while (end < trimmed.size() && !blank(trimmed[end])) ++end;
  if (end == 0) return greeting;
  return greeting + QStringLiteral(", ") + trimmed.left(end);
}

// ---- ProjectPathLine --------------------------------------------------------

ProjectPathLine::ProjectPathLine(const QString& path, QWidget* parent)
    : QWidget(parent), _path(flattened(path)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ProjectPathLine::setPath(const QString& path) {
  const QString flat = flattened(path);
  if (flat == _path) return;
  _path = flat;
  updateGeometry();
  update();
}

QString ProjectPathLine::text() const { return kProjectPrefix + _path; }

QSize ProjectPathLine::sizeHint() const {
  LaidPath laid;
  layPath(laid, this, _path, 1e6);
  qreal w = 0;
  for (int i = 0; i < laid.layout.lineCount(); ++i)
    w = std::max(w, laid.layout.lineAt(i).naturalTextWidth());
  return QSize(int(std::ceil(w)) + 1, int(std::ceil(laid.height)));
}

QSize ProjectPathLine::minimumSizeHint() const {
  return QSize(0, int(std::ceil(lineHeightOf(AppTextScale::at(this, AppText::body())))));
}

int ProjectPathLine::heightForWidth(int width) const {
  LaidPath laid;
  layPath(laid, this, _path, width);
  return int(std::ceil(laid.height));
}

KitSemantics ProjectPathLine::semantics() const {
  KitSemantics s;
  s.role = QAccessible::StaticText;
  s.name = text();
  return s;
}

void ProjectPathLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  LaidPath laid;
  layPath(laid, this, _path, width());
  laid.layout.draw(&p, QPointF(0, 0));
}

// ---- NewChatHero ------------------------------------------------------------

NewChatHero::NewChatHero(QString name, std::optional<QString> projectPath, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _projectPath(std::move(projectPath)) {
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  _build();
}

void NewChatHero::setName(const QString& name) {
  _name = name;
  _build();
}

void NewChatHero::setProjectPath(const std::optional<QString>& path) {
  _projectPath = path;
  _build();
}

void NewChatHero::setClock(Clock clock) {
  _clock = std::move(clock);
  _build();
}

void NewChatHero::refresh() { _build(); }

QString NewChatHero::greeting() const { return _greeting ? _greeting->text() : QString(); }

void NewChatHero::_build() {
  _narrow = isNarrow(this);
  const AppTokens& t = AppTokens::of(this);
  const qreal markSize = _narrow ? 44 : 36;
  if (!_mark || _mark->markSize() != markSize) {
    delete _mark;
    _mark = new AppMark(markSize, {}, false, this);
  }
  const QDateTime now = _clock ? _clock() : QDateTime::currentDateTime();
  const QString text = greetingFor(now, _name);
  const TextStyle& style = _narrow ? AppText::display() : AppText::desktop().display;
  if (!_greeting) {
    _greeting = new GreetingLabel(text, style, t.text, 0, this);
    _greeting->setObjectName(QStringLiteral("greeting"));
    _greeting->setHeading(true);
    _greeting->setAlignment(Qt::AlignHCenter);
  } else {
    if (_greeting->text() != text) _greeting->setText(text);
    _greeting->setStyle(style);
    _greeting->setColor(t.text);
  }
  if (_projectPath) {
    if (!_project) {
      _project = new ProjectPathLine(*_projectPath, this);
      _project->setObjectName(QStringLiteral("greeting-project"));
    } else {
      _project->setPath(*_projectPath);
      _project->update();
    }
  } else if (_project) {
    delete _project;
    _project = nullptr;
  }

  while (QLayoutItem* item = _column->takeAt(0)) delete item;
  _column->addWidget(_mark, 0, Qt::AlignHCenter);
  _column->addSpacing(_narrow ? 18 : 14);
  _column->addWidget(_greeting);
  if (_project) {
    _column->addSpacing(8);
    _column->addWidget(_project);
  }
}

bool NewChatHero::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window.data() && event->type() == QEvent::Resize && isNarrow(this) != _narrow)
    _build();
  return QWidget::eventFilter(watched, event);
}

void NewChatHero::showEvent(QShowEvent* event) {
  watchWindow(this, _window);
  if (isNarrow(this) != _narrow) _build();
  QWidget::showEvent(event);
}

void NewChatHero::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange && _greeting) _greeting->setColor(AppTokens::of(this).text);
  QWidget::changeEvent(event);
}

// ---- Scenarios and tiles ----------------------------------------------------

const QList<Scenario>& Scenario::all() {
  static const QList<Scenario> six{
      {QStringLiteral("utensils"), QStringLiteral("Где поесть рядом"),
       QStringLiteral(
           "Найди, где вкусно поесть рядом с | — рейтинг Dianping, средний чек, на карте")},
      {QStringLiteral("navigation"), QStringLiteral("Маршрут на день"),
       QStringLiteral("Составь маршрут на день по | — остановки на карте, время в пути")},
      {QStringLiteral("shopping-bag"), QStringLiteral("Сравнить товары"),
       QStringLiteral("Сравни | — цены, плюсы и минусы, что лучше взять")},
      {QStringLiteral("sun"), QStringLiteral("Погода и что надеть"),
       QStringLiteral("Какая погода в | в ближайшие дни и что надеть?")},
      {QStringLiteral("hash"), QStringLiteral("Посчитать"), QStringLiteral("Посчитай: |")},
      {QStringLiteral("bar-chart-3"), QStringLiteral("График из данных"),
       QStringLiteral("Построй график по этим данным: |")},
  };
  return six;
}

namespace {

constexpr qreal kWideIcon = 15, kWideInset = 13, kWideGap = 7;
constexpr qreal kNarrowIcon = 18, kNarrowWidth = 132, kNarrowInsetX = 12, kNarrowInsetY = 10;
constexpr int kNarrowLines = 4, kWideLines = 2;

// At most `most` lines, fewer when they would not fit into `room`; one at the least.
int linesThatFit(qreal room, const TextStyle& style, int most) {
  const qreal line = lineHeightOf(style);
  if (!(line > 0)) return most;
  return std::clamp(int(std::floor(room / line)), 1, most);
}

TextStyle wideTitleStyle(const QWidget* w) {
  return AppTextScale::at(w, AppText::weight(AppText::desktop().label, 450));
}

TextStyle narrowTitleStyle(const QWidget* w) {
  return AppTextScale::at(w, AppText::weight(AppText::label(), 500));
}

}  // namespace

Tile::Tile(Scenario scenario, std::function<void()> onTap, bool wide, QWidget* parent)
    : Pressable(parent), _scenario(std::move(scenario)), _wide(wide) {
  setObjectName(QStringLiteral("scenario-") + _scenario.title);
  setSemanticLabel(_scenario.title);
  setButton(true);
  setRadius(wide ? 999 : 14);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setOnTap(std::move(onTap));
}

qreal Tile::scaleOf(const QWidget* w) {
  const qreal k = 14 * AppTextScale::of(w) / 14;
  return std::clamp(std::isfinite(k) ? k : qreal(1), qreal(1), qreal(2));
}

qreal Tile::narrowHeight(const QWidget* w) { return 72 * scaleOf(w); }

qreal Tile::wideHeight(const QWidget* w) { return 36 * scaleOf(w); }

QSize Tile::contentSize() const {
  if (!_wide) return QSize(int(kNarrowWidth), int(std::round(narrowHeight(this))));
  const qreal title = textWidth(_scenario.title, wideTitleStyle(this));
  const qreal w = kWideInset + kWideIcon + kWideGap + title + kWideInset;
  return QSize(int(std::ceil(w)), int(std::round(wideHeight(this))));
}

void Tile::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  const QRectF box = contentRect();
  const qreal r = _wide ? box.height() / 2 : 14;
  p.setPen(Qt::NoPen);
  p.setBrush(t.card);
  p.drawPath(roundedRect(box, r));
  p.setPen(QPen(t.divider, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), r - 0.5));

  const QPainterPath& icon = LucideIcon::pathOf(_scenario.icon);
  if (_wide) {
    const QRectF iconBox(box.left() + kWideInset, box.center().y() - kWideIcon / 2, kWideIcon,
                         kWideIcon);
    LucideIcon::paint(p, iconBox, icon, t.accentText, 1.75);
    const qreal x = iconBox.right() + kWideGap;
    const qreal room = std::max<qreal>(box.right() - kWideInset - x, 0);
    const TextStyle style = wideTitleStyle(this);
    const LaidText title = layText(_scenario.title, style, room,
                                   linesThatFit(box.height(), style, kWideLines));
    const QRectF textBox(x, box.center().y() - title.size.height() / 2, room,
                         title.size.height());
    drawText(p, title, textBox, Qt::AlignLeft, t.text);
  } else {
    const QRectF inner = box.adjusted(kNarrowInsetX, kNarrowInsetY, -kNarrowInsetX, -kNarrowInsetY);
    LucideIcon::paint(p, QRectF(inner.topLeft(), QSizeF(kNarrowIcon, kNarrowIcon)), icon,
                      t.accentText, 1.75);
    // Very large text keeps to the room under the icon.
    const TextStyle style = narrowTitleStyle(this);
    const LaidText title =
        layText(_scenario.title, style, inner.width(),
                linesThatFit(inner.height() - kNarrowIcon - 4, style, kNarrowLines));
    const QRectF textBox(inner.left(), inner.bottom() - title.size.height(), inner.width(),
                         title.size.height());
    drawText(p, title, textBox, Qt::AlignLeft, t.text);
  }
}

// ---- TileStrip --------------------------------------------------------------

// Covers the strip's last 12 % with the page colour, from none to full, so the cards fade out
// at the right end. Takes no input.
StripFade::StripFade(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void StripFade::paintEvent(QPaintEvent*) {
  const QColor bg = AppTokens::of(this).bg;
  QColor clear = bg;
  clear.setAlpha(0);
  QLinearGradient fade(0, 0, width(), 0);
  fade.setColorAt(0, clear);
  fade.setColorAt(0.88, clear);
  fade.setColorAt(1, bg);
  QPainter p(this);
  p.fillRect(rect(), fade);
}

TileStrip::TileStrip(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  _fade = new StripFade(this);
}

void TileStrip::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  _fade->setGeometry(rect());
  _fade->raise();
}

QSize TileStrip::sizeHint() const {
  const int h = int(std::round(Tile::narrowHeight(this))) + 4;
  const int w = widget() ? widget()->sizeHint().width() : 0;
  return QSize(w, h);
}

QSize TileStrip::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void TileStrip::wheelEvent(QWheelEvent* event) {
  const QPoint d = event->angleDelta();
  const int delta = std::abs(d.x()) >= std::abs(d.y()) ? d.x() : d.y();
  QScrollBar* bar = horizontalScrollBar();
  const int before = bar->value();
  bar->setValue(before - delta * bar->singleStep() / 40);
  if (bar->value() == before) event->ignore();
  else event->accept();
}

// ---- ScenarioTiles ----------------------------------------------------------

ScenarioTiles::ScenarioTiles(QPlainTextEdit* input, bool busy,
                             std::function<void(const QString&)> onSuggest, QWidget* parent)
    : QWidget(parent), _input(input), _busy(busy), _onSuggest(std::move(onSuggest)) {
  _box = new QVBoxLayout(this);
  _box->setContentsMargins(0, 0, 0, 0);
  _box->setSpacing(0);
  if (input) connect(input, &QPlainTextEdit::textChanged, this, &ScenarioTiles::rebuild);
  rebuild();
}

void ScenarioTiles::setBusy(bool busy) {
  if (busy == _busy) return;
  _busy = busy;
  rebuild();
}

QList<Tile*> ScenarioTiles::tiles() const {
  return _shown ? _shown->findChildren<Tile*>() : QList<Tile*>();
}

ScenarioTiles::Form ScenarioTiles::_wantedForm() const {
  if (_busy) return Form::none;
  if (_input && !jsTrim(_input->toPlainText()).isEmpty()) return Form::none;
  return isNarrow(this) ? Form::narrow : Form::wide;
}

void ScenarioTiles::rebuild() {
  const Form form = _wantedForm();
  if (_shown && form == _form) return;
  if (_shown) {
    // A tile may be the one being tapped right now: let it finish before it goes.
    _shown->hide();
    _shown->setObjectName(QString());
    for (QWidget* w : _shown->findChildren<QWidget*>()) w->setObjectName(QString());
    _box->removeWidget(_shown);
    _shown->deleteLater();
  }
  _form = form;
  QWidget* made = _make(form);
  if (form == Form::wide) {
    // Centred between two stretches, which hand the lines their width before their height.
    auto* holder = new QWidget(this);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    made->setParent(holder);
    row->addWidget(made, 0);
    row->addStretch(1);
    _shown = holder;
  } else {
    _shown = made;
  }
  _box->addWidget(_shown);
  setShown(_shown, true);
  updateGeometry();
}

QWidget* ScenarioTiles::_make(Form form) {
  if (form == Form::none) {
    auto* none = new QWidget(this);
    none->setObjectName(QStringLiteral("scenarios-none"));
    none->setFixedSize(0, 0);
    return none;
  }
  const bool wide = form == Form::wide;
  QPointer<ScenarioTiles> self(this);
  auto tile = [&](const Scenario& s, QWidget* parent) {
    std::function<void()> onTap;
    if (_onSuggest) {
      onTap = [self, prompt = s.prompt] {
        if (self) self->_pick(prompt);
      };
    }
    return new Tile(s, std::move(onTap), wide, parent);
  };
  if (wide) {
    auto* lines = new QWidget(this);
    lines->setObjectName(QStringLiteral("scenarios"));
    lines->setMaximumWidth(820);
    auto* wrap = new WrapLayout(lines, 8, 8, Qt::AlignHCenter);
    wrap->setContentsMargins(20, 4, 20, 4);
    for (const Scenario& s : Scenario::all()) wrap->addWidget(tile(s, lines));
    return lines;
  }
  auto* strip = new TileStrip(this);
  strip->setObjectName(QStringLiteral("scenarios"));
  auto* row = new QWidget;
  row->setAutoFillBackground(false);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(16, 2, 16, 2);
  h->setSpacing(10);
  for (const Scenario& s : Scenario::all()) h->addWidget(tile(s, row), 0, Qt::AlignVCenter);
  h->addStretch(1);
  strip->setWidget(row);
  return strip;
}

void ScenarioTiles::_pick(const QString& prompt) {
  const qsizetype at = prompt.indexOf(QLatin1Char('|'));
  const QString text = at < 0 ? prompt : prompt.left(at) + prompt.mid(at + 1);
  QPointer<QPlainTextEdit> input = _input;
  auto suggest = _onSuggest;  // the call may rebuild or remove this view
  if (suggest) suggest(text);
  if (at < 0 || !input) return;
  QTextCursor cursor = input->textCursor();
  const int end = std::max(0, input->document()->characterCount() - 1);
  cursor.setPosition(std::min(int(at), end));
  input->setTextCursor(cursor);
}

bool ScenarioTiles::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window.data() && event->type() == QEvent::Resize) rebuild();
  return QWidget::eventFilter(watched, event);
}

void ScenarioTiles::showEvent(QShowEvent* event) {
  watchWindow(this, _window);
  rebuild();
  QWidget::showEvent(event);
}

// ---- SuggestionChips --------------------------------------------------------

SuggestionChips::SuggestionChips(std::function<void(const QString&)> onSuggest,
                                 QPlainTextEdit* input, QWidget* parent)
    : QWidget(parent), _tiles(new ScenarioTiles(input, false, std::move(onSuggest), this)) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(_tiles);
}

void SuggestionChips::setBusy(bool busy) { _tiles->setBusy(busy); }

bool SuggestionChips::busy() const { return _tiles->busy(); }

// ---- Placeholders -----------------------------------------------------------

SkeletonBar::SkeletonBar(qreal width, qreal height, QWidget* parent)
    : QWidget(parent),
      _width(std::isfinite(width) ? std::max<qreal>(width, 0) : 0),
      _height(std::isfinite(height) ? std::max<qreal>(height, 0) : 0) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SkeletonBar::sizeHint() const {
  return QSize(int(std::ceil(_width)), int(std::ceil(_height)));
}

KitSemantics SkeletonBar::semantics() const {
  KitSemantics s;
  s.hidden = true;
  return s;
}

void SkeletonBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(AppTokens::of(this).fill);
  p.drawPath(roundedRect(QRectF(0, 0, _width, _height), 8));
}

SidebarSkeleton::SidebarSkeleton(int rows, qreal rowHeight, QWidget* parent)
    : QWidget(parent),
      _rows(std::max(rows, 0)),
      _rowHeight(std::isfinite(rowHeight) ? std::max<qreal>(rowHeight, 0) : 0) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (int i = 0; i < _rows; ++i) {
    auto* row = new QWidget(this);
    row->setFixedHeight(int(std::round(_rowHeight)));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 0, 12, 0);
    line->addWidget(new SkeletonBar(widthOf(i), 14, row), 0, Qt::AlignLeft | Qt::AlignVCenter);
    line->addStretch(1);
    column->addWidget(row);
  }
  column->addStretch(1);
}

qreal SidebarSkeleton::widthOf(int row) {
  static constexpr qreal widths[] = {150, 190, 120, 170, 140, 180, 110};
  constexpr int n = int(std::size(widths));
  return widths[((row % n) + n) % n];
}

QList<SkeletonBar*> SidebarSkeleton::bars() const { return findChildren<SkeletonBar*>(); }

KitSemantics SidebarSkeleton::semantics() const {
  KitSemantics s;
  s.role = QAccessible::StaticText;
  s.name = QStringLiteral("Загружаем чаты");
  return s;
}
