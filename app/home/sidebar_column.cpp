#include "home/sidebar_column.h"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

#include "platform/platform_utils.h"
#include "ui/kit/after_layout.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace home {

namespace {

constexpr std::chrono::milliseconds kPillDuration{150};

QColor transparentOf(QColor c) {
  c.setAlpha(0);
  return c;
}

TextStyle pillText(bool narrow, int weight) {
  return styled(AppText::body(), narrow ? 13 : 12, 1.25, weight);
}

TextStyle rowText(bool narrow, int weight = 400) {
  return styled(AppText::body(), narrow ? 15 : 13.5, 1.3, weight);
}

// The first letter of a text, a surrogate pair kept whole.
QString firstLetter(const QString& text) {
  if (text.isEmpty()) return {};
  const int n = text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate() ? 2 : 1;
  return text.left(n).toUpper();
}

QString orKey(const QString& label, const QString& key) { return label.isEmpty() ? keyLabel(key) : label; }

}  // namespace

QString filterCountText(int count) {
  if (count <= 0) return {};
  return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

QString avatarLetter(const std::optional<QString>& displayName, const std::optional<QString>& username) {
  if (displayName) return firstLetter(*displayName);
  if (username) return firstLetter(*username);
  return QStringLiteral("?");
}

void SidebarColumnView::setAccount(const Json& me) {
  auto text = [&](const char* key) -> std::optional<QString> {
    const Json* v = jsonFind(me, key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
  };
  displayName = text("display_name");
  username = text("username");
  role = text("role").value_or(QString());
}

// ---- small pieces ----

// A round mark that takes no pointer input; a blank one is an outline.
class ColumnDot : public QWidget {
 public:
  ColumnDot(qreal diameter, qreal ring, QWidget* parent) : QWidget(parent), _d(diameter), _ring(ring) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int side = int(std::ceil(diameter + 2 * ring));
    setFixedSize(side, side);
  }
  void set(const QColor& fill, const QColor& ring, const QColor& outline = {}) {
    _fill = fill;
    _ringColor = ring;
    _outline = outline;
    update();
  }
  const QColor& fill() const { return _fill; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    if (_ring > 0 && _ringColor.isValid()) {
      p.setPen(Qt::NoPen);
      p.setBrush(_ringColor);
      p.drawEllipse(c, _d / 2 + _ring, _d / 2 + _ring);
    }
    if (_fill.isValid()) {
      p.setPen(Qt::NoPen);
      p.setBrush(_fill);
      p.drawEllipse(c, _d / 2, _d / 2);
    } else if (_outline.isValid()) {
      p.setPen(QPen(_outline, 1.2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(c, _d / 2 - 0.6, _d / 2 - 0.6);
    }
  }

 private:
  qreal _d, _ring;
  QColor _fill, _ringColor, _outline;
};

// An icon in a square inside a tap area, optionally filled.
class ColumnIconButton : public Pressable {
 public:
  ColumnIconButton(const QString& icon, QWidget* parent) : Pressable(parent), _icon(icon) {
    setRadius(999);
  }
  void configure(int side, int tap, qreal radius, qreal iconSize) {
    _side = side;
    _iconSize = iconSize;
    _squareRadius = radius;
    setRadius(radius);
    setMinSize(QSize(tap, tap));
    setFixedSize(sizeHint());
    update();
  }
  void setIcon(const QString& icon) {
    _icon = icon;
    update();
  }
  void setFill(const QColor& fill) {
    _fill = fill;
    update();
  }
  void setIconColor(const QColor& color) {
    _color = color;
    update();
  }
  void setOnPointer(std::function<void()> f) { _onPointer = std::move(f); }
  const QString& icon() const { return _icon; }
  int side() const { return _side; }
  qreal iconSize() const { return _iconSize; }
  QRect square() const { return contentRect(); }

 protected:
  QSize contentSize() const override { return QSize(_side, _side); }
  void paintContent(QPainter& p) override {
    const QRectF sq = contentRect();
    if (_fill.isValid()) p.fillPath(roundedRect(sq, _squareRadius), _fill);
    const QRectF box(sq.center().x() - _iconSize / 2, sq.center().y() - _iconSize / 2, _iconSize, _iconSize);
    const QColor c = _color.isValid() ? _color : AppTokens::of(this).text3;
    LucideIcon::paint(p, box, LucideIcon::pathOf(_icon), c, 1.75);
  }
  void enterEvent(QEnterEvent* event) override {
    if (_onPointer) _onPointer();
    Pressable::enterEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (_onPointer && event->button() == Qt::LeftButton) _onPointer();
    Pressable::mousePressEvent(event);
  }

 private:
  QString _icon;
  int _side = 28;
  qreal _iconSize = 16;
  qreal _squareRadius = 8;
  QColor _fill, _color;
  std::function<void()> _onPointer;
};

// The footer's round letter.
class ColumnAvatar : public QWidget {
 public:
  explicit ColumnAvatar(QWidget* parent) : QWidget(parent) {}
  void set(const QString& letter, int side) {
    _letter = letter;
    setFixedSize(side, side);
    update();
  }
  const QString& letter() const { return _letter; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accentTint);
    p.drawEllipse(QRectF(rect()));
    const TextStyle st = AppTextScale::at(this, styled(AppText::body(), width() * 0.45, 1.0, 600));
    drawLine(p, _letter, st, QRectF(rect()), Qt::AlignHCenter, t.accentText);
  }

 private:
  QString _letter;
};

// The field at the head of the column: search icon, input, and a clear button or the shortcut
// hint.
class SidebarSearchField : public QWidget {
 public:
  SidebarSearchField(std::function<void()> onState, std::function<void()> onClear, QWidget* parent)
      : QWidget(parent), _onState(std::move(onState)) {
    setObjectName(QStringLiteral("sidebar-search"));
    auto* row = new QHBoxLayout(this);
    row->setSpacing(6);
    _icon = new LucideIcon(QStringLiteral("search"), 16, this);
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    _line = new QLineEdit(this);
    _line->setFrame(false);
    _line->setObjectName(QStringLiteral("sidebar-search-input"));
    _line->installEventFilter(this);
    row->addWidget(_line, 1);
    _clear = new ColumnIconButton(QStringLiteral("x"), this);
    _clear->setObjectName(QStringLiteral("sidebar-search-clear"));
    _clear->setToolTip(QStringLiteral("Очистить"));
    _clear->setSemanticLabel(QStringLiteral("Очистить"));
    _clear->setOnTap(std::move(onClear));
    row->addWidget(_clear, 0, Qt::AlignVCenter);
    _hint = new KitLabel(QString(), AppText::desktop().caption, QColor(), 1, this);
    _hint->setObjectName(QStringLiteral("sidebar-search-hint"));
    row->addWidget(_hint, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  void refresh(bool narrow, const QString& keyHint) {
    const AppTokens& t = AppTokens::of(this);
    _narrow = narrow;
    const int height = narrow ? 44 : 32;
    setFixedHeight(height);
    layout()->setContentsMargins(narrow ? 14 : 9, 0, narrow ? 4 : 2, 0);
    _icon->setIconSize(narrow ? 20 : 16);
    _icon->setColor(t.text3);
    const QString hint = narrow ? QStringLiteral("Поиск по чатам") : QStringLiteral("Поиск");
    if (_line->placeholderText() != hint) {
      _line->setPlaceholderText(hint);
      _line->setAccessibleName(hint);
    }
    QPalette pal = _line->palette();
    pal.setColor(QPalette::Text, t.text);
    pal.setColor(QPalette::PlaceholderText, t.text4);
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    _line->setPalette(pal);
    _line->setAutoFillBackground(false);
    _line->setFont(AppTextScale::at(_line, rowText(narrow)).font());
    _clear->configure(narrow ? 28 : 22, narrow ? 36 : 26, 999, narrow ? 18 : 14);
    _hint->setText(keyHint);
    _hint->setColor(t.text4);
    _sync();
  }

  QLineEdit* line() const { return _line; }
  bool focused() const { return _focused; }
  bool filled() const { return _narrow || _focused || !_line->text().isEmpty(); }
  ColumnIconButton* clearButton() const { return _clear; }
  KitLabel* hint() const { return _hint; }

  void sync() { _sync(); }
  // Down, Enter and Escape in the input; true when taken.
  void setOnKey(std::function<bool(int)> onKey) { _onKey = std::move(onKey); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _line && event->type() == QEvent::KeyPress && _onKey) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
      switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
          if (plain && _onKey(key->key())) return true;
          break;
        default:
          break;
      }
    }
    if (watched == _line && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
      _focused = event->type() == QEvent::FocusIn;
      _sync();
      if (_onState) _onState();
    }
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    if (!filled()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    p.fillPath(roundedRect(box, _narrow ? box.height() / 2 : 8), AppTokens::of(this).fill);
  }

 private:
  void _sync() {
    const bool text = !_line->text().isEmpty();
    _clear->setVisible(text);
    _hint->setVisible(!text && !_narrow && !_focused);
    update();
  }

  std::function<void()> _onState;
  std::function<bool(int)> _onKey;
  bool _narrow = false;
  bool _focused = false;
  LucideIcon* _icon;
  QLineEdit* _line;
  ColumnIconButton* _clear;
  KitLabel* _hint;
};

// The waiting-for-network line; it names the server it waits for.
class OfflineNotice : public Pressable {
 public:
  explicit OfflineNotice(QWidget* parent) : Pressable(parent) {
    setObjectName(QStringLiteral("offline-title"));
    setServer(QString());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setNarrow(bool narrow) {
    _narrow = narrow;
    setRadius(narrow ? 14 : 8);
    setFixedHeight(narrow ? 40 : 30);
    update();
  }
  void setServer(const QString& server) {
    if (server == _server && _labelled) return;
    _server = server;
    _labelled = true;
    const QString named = server.isEmpty() ? QString() : u' ' + server;
    setSemanticLabel(server.isEmpty() ? QStringLiteral("Ожидание сети — обновить")
                                      : QStringLiteral("Ожидание сети: %1 — обновить").arg(server));
    setToolTip(QStringLiteral("Нет связи с сервером%1: показано сохранённое на устройстве. "
                              "Нажмите, чтобы обновить")
                   .arg(named));
    update();
  }
  QString text() const {
    return _server.isEmpty() ? QStringLiteral("Ожидание сети…") : QStringLiteral("Ожидание сети: %1…").arg(_server);
  }

 protected:
  QSize contentSize() const override { return QSize(120, _narrow ? 40 : 30); }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QRectF r = rect();
    const qreal icon = _narrow ? 18 : 14;
    const qreal x = _narrow ? 14 : 10;
    LucideIcon::paint(p, QRectF(x, r.center().y() - icon / 2, icon, icon), LucideIcon::pathOf("cloud-off"),
                      t.text3, 1.75);
    const QRectF textBox(x + icon + 8, 0, r.width() - x - icon - 16, r.height());
    drawLine(p, text(), AppTextScale::at(this, rowText(_narrow)), textBox, Qt::AlignLeft, t.text3);
  }

 private:
  bool _narrow = false;
  bool _labelled = false;
  QString _server;
};

// ---- filter pills ----

FilterPill::FilterPill(SidebarFilter mode, QString label, QString tooltip, Mark mark, bool accentCount,
                       QWidget* parent)
    : Pressable(parent),
      _mode(mode),
      _label(std::move(label)),
      _tooltip(std::move(tooltip)),
      _mark(mark),
      _accentCount(accentCount),
      _bg(parent ? parent : this, QVariant(transparentOf(AppTokens::of(parent).card))) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // One filter of three: a reader says which is on, which it says of no selected button.
  setRadio(true);
}

void FilterPill::refresh(bool current, bool narrow, int count, bool accentMark) {
  const AppTokens& t = AppTokens::of(this);
  const bool changed = current != _current || narrow != _narrow || count != _count || accentMark != _accentMark;
  _current = current;
  _narrow = narrow;
  _count = std::max(0, count);
  _accentMark = accentMark;
  setRadius(narrow ? 999 : 6);
  setMinimumHeight(narrow ? 30 : 25);
  const QString n = QString::number(_count);
  setToolTip(_count > 0 ? _tooltip + QStringLiteral(" (") + n + u')' : _tooltip);
  setSemanticLabel(_count > 0 ? _tooltip + QStringLiteral(", ") + n : _tooltip);
  setToggled(current);
  // The first state is taken at once.
  const auto d = _shown ? AppMotion::d(this, kPillDuration) : std::chrono::milliseconds(0);
  _shown = true;
  _bg.to(QVariant(current ? t.card : transparentOf(t.card)), d, curves::easeOutQuint());
  if (changed) update();
}

void FilterPill::changeEvent(QEvent* event) {
  Pressable::changeEvent(event);
  // A new theme: the background takes its colour at once.
  if (event->type() != QEvent::PaletteChange || !_shown) return;
  const AppTokens& t = AppTokens::of(this);
  _bg.to(QVariant(_current ? t.card : transparentOf(t.card)), std::chrono::milliseconds(0), curves::easeOutQuint());
  update();
}

QColor FilterPill::markColor() const {
  const AppTokens& t = AppTokens::of(this);
  switch (_mark) {
    case Mark::layers:
      return _current ? t.text : t.text3;
    case Mark::loader:
      if (_accentMark) return t.accent;
      return _current ? t.text : t.text3;
    case Mark::dot:
      return _accentMark || _current ? t.accent : t.text4;
  }
  return t.text3;
}

QColor FilterPill::countColor() const {
  const AppTokens& t = AppTokens::of(this);
  return _accentCount || _current ? t.accentText : t.text3;
}

QColor FilterPill::labelColor() const {
  const AppTokens& t = AppTokens::of(this);
  return _current ? t.text : t.text3;
}

int FilterPill::labelWidth() const {
  const qreal mark = _mark == Mark::dot ? (_narrow ? 7.5 : 6.5) : (_narrow ? 13 : 11.5);
  const TextStyle label = AppTextScale::at(this, pillText(_narrow, _current ? 600 : 500));
  return int(std::ceil(mark + (_narrow ? 5 : 3) + textWidth(_label, label))) + 2 * (_narrow ? 6 : 3);
}

QSize FilterPill::contentSize() const {
  const qreal mark = _mark == Mark::dot ? (_narrow ? 7.5 : 6.5) : (_narrow ? 13 : 11.5);
  const TextStyle label = AppTextScale::at(this, pillText(_narrow, _current ? 600 : 500));
  qreal w = mark + (_narrow ? 5 : 3) + textWidth(_label, label);
  if (_count > 0) w += 2.5 + textWidth(countText(), AppTextScale::at(this, pillText(_narrow, 600)));
  const int padX = _narrow ? 6 : 3, padY = _narrow ? 4 : 3;
  const int h = int(std::ceil(std::max(lineHeightOf(label), mark))) + 2 * padY;
  return QSize(int(std::ceil(w)) + 2 * padX, std::max(h, _narrow ? 30 : 25));
}

void FilterPill::paintContent(QPainter& p) {
  const qreal mark = _mark == Mark::dot ? (_narrow ? 7.5 : 6.5) : (_narrow ? 13 : 11.5);
  const qreal gap = _narrow ? 5 : 3;
  const TextStyle label = AppTextScale::at(this, pillText(_narrow, _current ? 600 : 500));
  const TextStyle countStyle = AppTextScale::at(this, pillText(_narrow, 600));
  const QRectF inner = QRectF(rect()).adjusted(_narrow ? 6 : 3, _narrow ? 4 : 3, _narrow ? -6 : -3, _narrow ? -4 : -3);
  const QString count = countText();
  const qreal countW = count.isEmpty() ? 0 : 2.5 + textWidth(count, countStyle);
  const qreal labelRoom = std::max<qreal>(0, inner.width() - mark - gap - countW);
  const qreal labelW = std::min(labelRoom, textWidth(_label, label));
  const qreal total = mark + gap + labelW + countW;
  qreal x = inner.left() + std::max<qreal>(0, (inner.width() - total) / 2);
  const qreal cy = inner.center().y();
  const QRectF markBox(x, cy - mark / 2, mark, mark);
  if (_mark == Mark::dot) {
    p.setPen(Qt::NoPen);
    p.setBrush(markColor());
    p.drawEllipse(markBox);
  } else {
    LucideIcon::paint(p, markBox, LucideIcon::pathOf(_mark == Mark::layers ? "layers" : "loader"), markColor(), 1.75);
  }
  x += mark + gap;
  drawLine(p, _label, label, QRectF(x, inner.top(), labelW + 1, inner.height()), Qt::AlignLeft, labelColor());
  x += labelW;
  if (!count.isEmpty())
    drawLine(p, count, countStyle, QRectF(x + 2.5, inner.top(), countW, inner.height()), Qt::AlignLeft, countColor());
}

SidebarFilterBar::SidebarFilterBar(std::function<void(SidebarFilter)> onChange, QWidget* parent)
    : QWidget(parent), _onChange(std::move(onChange)) {
  setObjectName(QStringLiteral("sidebar-filter-bar"));
  using M = FilterPill::Mark;
  _pills[0] = new FilterPill(SidebarFilter::all, QStringLiteral("Все"), QStringLiteral("Все чаты"), M::layers, false, this);
  _pills[1] = new FilterPill(SidebarFilter::running, QStringLiteral("В работе"), QStringLiteral("В работе"), M::loader,
                             false, this);
  _pills[2] = new FilterPill(SidebarFilter::unread, QStringLiteral("Не прочитано"), QStringLiteral("Не прочитано"),
                             M::dot, true, this);
  _pills[0]->setObjectName(QStringLiteral("sidebar-filter-all"));
  _pills[1]->setObjectName(QStringLiteral("sidebar-filter-running"));
  _pills[2]->setObjectName(QStringLiteral("sidebar-filter-unread"));
  for (FilterPill* pill : _pills) {
    pill->setMinimumWidth(0);
    pill->setOnTap([this, pill] {
      if (_onChange) _onChange(pill->mode());
    });
  }
  // Larger text widens the pills: the row is placed again.
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] { _place(); });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  refresh(SidebarFilter::all, false, 0, 0);
}

void SidebarFilterBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

void SidebarFilterBar::_place() {
  // 2.5 px around the pills, kept on whole pixels.
  const QRect inner = rect().adjusted(3, 2, -2, -3);
  const int room = std::max(inner.width(), 1);
  int pillH = _narrow ? 30 : 25;
  for (FilterPill* pill : _pills) pillH = std::max(pillH, pill->sizeHint().height());
  static constexpr int kFlex[3] = {18, 38, 44};
  int natural[3], sum = 0;
  for (int i = 0; i < 3; ++i) {
    natural[i] = std::min(_pills[i]->sizeHint().width(), room);
    sum += natural[i];
  }
  // The shares 18 : 38 : 44; with larger text, only while each share shows its whole label,
  // else each pill takes what it needs and the rest goes by the shares, and when even that
  // does not fit, the pills wrap.
  std::vector<std::vector<int>> rows;
  bool shares = true;
  if (AppTextScale::of(this) > 1.001)
    for (int i = 0; i < 3; ++i) shares = shares && room * kFlex[i] / 100 >= std::min(_pills[i]->labelWidth(), room);
  if (shares || sum <= room) {
    rows.push_back({0, 1, 2});
  } else {
    int used = 0;
    for (int i = 0; i < 3; ++i) {
      if (rows.empty() || used + natural[i] > room) {
        rows.emplace_back();
        used = 0;
      }
      rows.back().push_back(i);
      used += natural[i];
    }
  }
  int y = inner.top();
  for (const auto& row : rows) {
    int need = 0, flex = 0;
    for (int i : row) {
      need += natural[i];
      flex += kFlex[i];
    }
    const int rest = std::max(room - need, 0);
    int x = inner.left();
    for (std::size_t k = 0; k < row.size(); ++k) {
      const int i = row[k];
      int w = shares ? room * kFlex[i] / 100 : natural[i] + rest * kFlex[i] / std::max(flex, 1);
      if (k + 1 == row.size()) w = inner.left() + room - x;
      _pills[i]->setGeometry(x, y, w, pillH);
      x += w;
    }
    y += pillH;
  }
  const int h = int(rows.size()) * pillH + 5;
  if (height() != h) setFixedHeight(h);
  update();
}

FilterPill* SidebarFilterBar::pill(SidebarFilter filter) const {
  return _pills[filter == SidebarFilter::all ? 0 : filter == SidebarFilter::running ? 1 : 2];
}

void SidebarFilterBar::refresh(SidebarFilter filter, bool narrow, int running, int unread) {
  _filter = filter;
  _narrow = narrow;
  _pills[0]->refresh(filter == SidebarFilter::all, narrow, 0, false);
  _pills[1]->refresh(filter == SidebarFilter::running, narrow, running, running > 0);
  _pills[2]->refresh(filter == SidebarFilter::unread, narrow, unread, unread > 0);
  _place();
}

void SidebarFilterBar::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  p.fillPath(roundedRect(box, _narrow ? box.height() / 2 : 8), t.inset());
  for (FilterPill* pill : _pills) {
    const QColor bg = pill->backgroundColor();
    if (bg.alpha() == 0) continue;
    const QRectF r(pill->geometry());
    const qreal radius = _narrow ? r.height() / 2 : 6;
    QList<BoxShadow> shadows = t.shadowSm;
    for (BoxShadow& s : shadows) s.color.setAlphaF(s.color.alphaF() * bg.alphaF());
    paintShadows(p, r, radius, shadows);
    p.fillPath(roundedRect(r, radius), bg);
  }
}

// ---- assistant row ----

// ---- the column ----

SidebarColumn::SidebarColumn(SidebarColumnHooks hooks, QWidget* parent) : QWidget(parent), _hooks(std::move(hooks)) {
  setObjectName(QStringLiteral("sidebar-column"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);

  // Top row.
  _top = new QWidget(this);
  _topRow = new QHBoxLayout(_top);
  _topRow->setSpacing(2);
  _search = new SidebarSearchField([this] { _refreshSearch(); },
                                   [this] {
                                     clearSearch();
                                     if (_hooks.searchCleared) _hooks.searchCleared();
                                   },
                                   _top);
  _search->setOnKey([this](int key) { return _hooks.searchKey && _hooks.searchKey(key); });
  connect(_search->line(), &QLineEdit::textChanged, this, [this](const QString& text) {
    _search->sync();
    if (_hooks.searchChanged) _hooks.searchChanged(text);
  });
  _topRow->addWidget(_search, 1);
  _tasks = new ColumnIconButton(QStringLiteral("list-checks"), _top);
  _tasks->setObjectName(QStringLiteral("sidebar-tasks-summary"));
  _tasks->setToolTip(QStringLiteral("Саммари задач"));
  _tasks->setSemanticLabel(QStringLiteral("Саммари задач"));
  _tasks->setOnTap([this] {
    if (_hooks.tasksSummary) _hooks.tasksSummary();
  });
  _tasks->setOnPointer([this] {
    if (_hooks.tasksPrefetch) _hooks.tasksPrefetch();
  });
  _tasksDot = new ColumnDot(8, 2, _tasks);
  _tasksDot->setObjectName(QStringLiteral("sidebar-tasks-summary-dot"));
  _topRow->addWidget(_tasks);
  _hide = new ColumnIconButton(QStringLiteral("panel-left"), _top);
  _hide->setObjectName(QStringLiteral("sidebar-toggle"));
  _hide->setOnTap([this] {
    if (_hooks.hide) _hooks.hide();
  });
  _topRow->addWidget(_hide);
  _column->addWidget(_top);

  // Assistant row.
  _assistantBox = new QWidget(this);
  auto* assistantLine = new QVBoxLayout(_assistantBox);
  _assistant = new AssistantCard(_assistantBox);
  _assistant->setObjectName(QStringLiteral("assistant-row"));
  _assistant->setOnTap([this] {
    if (_hooks.assistantTap) _hooks.assistantTap();
  });
  assistantLine->addWidget(_assistant);
  _column->addWidget(_assistantBox);

  // Filter bar.
  _filterBox = new QWidget(this);
  auto* filterLine = new QVBoxLayout(_filterBox);
  _filterBar = new SidebarFilterBar(
      [this](SidebarFilter f) {
        if (_hooks.filterChanged) _hooks.filterChanged(f);
      },
      _filterBox);
  filterLine->addWidget(_filterBar);
  _column->addWidget(_filterBox);

  // Offline notice.
  _offline = new OfflineNotice(this);
  _offline->setOnTap([this] {
    if (_hooks.offlineTap) _hooks.offlineTap();
  });
  _column->addWidget(_offline);

  // The slots: list, update banner, push prompt.
  for (QWidget** holder : {&_listSlot, &_bannerSlot, &_pushSlot}) {
    *holder = new QWidget(this);
    auto* box = new QVBoxLayout(*holder);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    _column->addWidget(*holder, holder == &_listSlot ? 1 : 0);
  }
  _listSlot->setObjectName(QStringLiteral("sidebar-list-slot"));
  _line = new QWidget(this);
  _line->setObjectName(QStringLiteral("sidebar-footer-line"));
  _line->setFixedHeight(1);
  _line->setAutoFillBackground(true);
  _column->addWidget(_line);

  _footer = new QWidget(this);
  _footer->setObjectName(QStringLiteral("sidebar-footer"));
  _footerRow = new QHBoxLayout(_footer);
  _newChat = new ColumnIconButton(QStringLiteral("message-square-plus"), _footer);
  _newChat->setObjectName(QStringLiteral("new-chat"));
  _newChat->setSemanticLabel(QStringLiteral("Новый чат"));
  _newChat->setOnTap([this] {
    if (_hooks.newChat) _hooks.newChat();
  });
  _footerRow->addWidget(_newChat);
  _fedBox = new QWidget(_footer);
  _fed = new ColumnIconButton(QStringLiteral("globe"), _fedBox);
  _fed->setObjectName(QStringLiteral("fed-menu"));
  _fed->setToolTip(QStringLiteral("Другие серверы"));
  _fed->setSemanticLabel(QStringLiteral("Другие серверы"));
  _fed->setOnTap([this] {
    if (_hooks.fedMenu) _hooks.fedMenu(_fed);
  });
  _fedDot = new ColumnDot(10, 0, _fedBox);
  _fedDot->setObjectName(QStringLiteral("fed-menu-dot"));
  _footerRow->addWidget(_fedBox);
  _avatar = new ColumnAvatar(_footer);
  _avatar->setObjectName(QStringLiteral("sidebar-avatar"));
  _footerRow->addWidget(_avatar);
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  _name = new KitLabel(QString(), AppText::body(), QColor(), 1, _footer);
  _name->setObjectName(QStringLiteral("sidebar-name"));
  _role = new KitLabel(QStringLiteral("Администратор"), AppText::desktop().caption, QColor(), 1, _footer);
  _role->setObjectName(QStringLiteral("sidebar-role"));
  names->addStretch(1);
  names->addWidget(_name);
  names->addWidget(_role);
  names->addStretch(1);
  _footerRow->addLayout(names, 1);
  _deviceDot = new ColumnDot(7, 0, _footer);
  _deviceDot->setObjectName(QStringLiteral("device-link-dot"));
  _footerRow->addWidget(_deviceDot, 0, Qt::AlignVCenter);
  _settings = new ColumnIconButton(QStringLiteral("settings"), _footer);
  _settings->setObjectName(QStringLiteral("settings-button"));
  _settings->setOnTap([this] {
    if (_hooks.settings) _hooks.settings();
  });
  _footerRow->addWidget(_settings);
  _column->addWidget(_footer);

  refresh(SidebarColumnView{});
}

QLineEdit* SidebarColumn::searchField() const { return _search->line(); }
QWidget* SidebarColumn::searchBox() const { return _search; }
QString SidebarColumn::searchText() const { return _search->line()->text(); }
QString SidebarColumn::avatarText() const { return _avatar->letter(); }

void SidebarColumn::clearSearch() {
  _search->line()->clear();
  _search->line()->clearFocus();
  _search->sync();
}

void SidebarColumn::_refreshSearch() {
  _search->sync();
}

namespace {

// Puts `widget` into a slot holder in place of what it held.
void putInSlot(QWidget* holder, QPointer<QWidget>& slot, QWidget* widget) {
  if (slot == widget) return;
  if (slot) {
    slot->hide();
    slot->deleteLater();
  }
  slot = widget;
  if (widget) {
    holder->layout()->addWidget(widget);
    setShown(widget, true);
  }
}

}  // namespace

void SidebarColumn::setList(QWidget* list) {
  putInSlot(_listSlot, _list, list);
  // Tab goes from the filters into the list, before the footer's buttons.
  if (list && list->focusPolicy() != Qt::NoFocus) QWidget::setTabOrder(_filterBar->pill(SidebarFilter::unread), list);
}
void SidebarColumn::setBanner(QWidget* banner) { putInSlot(_bannerSlot, _banner, banner); }
void SidebarColumn::setPushPrompt(QWidget* prompt) {
  putInSlot(_pushSlot, _push, prompt);
  setShown(_pushSlot, !_view.narrow);
}

void SidebarColumn::_applyLayout() {
  const bool narrow = _view.narrow;
  _topRow->setContentsMargins(narrow ? 12 : 10, (narrow ? 8 : 10) + (narrow ? _view.topInset : 0),
                              narrow ? 6 : 6, narrow ? 6 : 4);
  const int barSide = narrow ? 40 : 28, barTap = narrow ? 44 : 32;
  const qreal barIcon = narrow ? 22 : 17;
  _tasks->configure(barSide, barTap, 999, barIcon);
  _hide->configure(barSide, barTap, 999, barIcon);
  // The dot on the icon square's top right corner.
  const QRect sq = _tasks->square();
  _tasksDot->move(sq.right() - _tasksDot->width() / 2 - 1, sq.top() - _tasksDot->height() / 2 + 3);
  _tasksDot->raise();

  const int side = narrow ? 12 : 8;
  _assistantBox->layout()->setContentsMargins(side, 0, side, 4);
  _filterBox->layout()->setContentsMargins(narrow ? 12 : 10, 2, narrow ? 12 : 10, 6);
  static_cast<OfflineNotice*>(_offline)->setNarrow(narrow);

  _footerRow->setContentsMargins(narrow ? 12 : 10, narrow ? 10 : 8, narrow ? 10 : 8,
                                 (narrow ? 10 : 8) + (narrow ? _view.bottomInset : 0));
  _footerRow->setSpacing(narrow ? 10 : 8);
  const int square = narrow ? 40 : 34;
  const qreal squareRadius = narrow ? 12 : 10;
  const qreal squareIcon = narrow ? 20 : 18;
  _newChat->configure(square, square, squareRadius, squareIcon);
  _fed->configure(square, square, squareRadius, squareIcon);
  // The dot sits on the button's top right corner, 2 px outside it.
  _fedBox->setFixedSize(square + 2, square + 2);
  _fed->move(0, 2);
  _fedDot->move(square + 2 - _fedDot->width(), 0);
  _fedDot->raise();
  _settings->configure(narrow ? 40 : 30, narrow ? 44 : 34, 999, narrow ? 22 : 18);
  _name->setStyle(rowText(narrow, 600));
  _role->setStyle(styled(AppText::desktop().caption, narrow ? 12.5 : 11.5, 1.25, 400));
  setShown(_pushSlot, !narrow);
}

void SidebarColumn::refresh(const SidebarColumnView& view) {
  const AppTokens& t = AppTokens::of(this);
  // The same values in the same colours and text scale: every control already
  // shows them, and none is laid out or painted again.
  Look look;
  for (const QColor& c : {t.accent, t.sidebar, t.divider, t.accentTint, t.accentText, t.red, t.text,
                          t.text3, t.green, t.text4})
    look.ink.push_back(c.rgba());
  look.scale = AppTextScale::of(this);
  // The card follows its hub itself, also a new one at the old one's address.
  _assistant->setHub(view.assistantHub);
  if (_look == look && view == _view) return;
  _look = std::move(look);
  _view = view;
  const bool narrow = view.narrow;
  _applyLayout();

  // Top row.
  _search->refresh(narrow, orKey(view.keyK, QStringLiteral("K")));
  _tasksDot->set(t.accent, t.sidebar);
  _tasksDot->setVisible(view.tasksDot);
  if (narrow) {
    _hide->setIcon(QStringLiteral("chevron-left"));
    _hide->setToolTip(QStringLiteral("Свернуть список чатов"));
    _hide->setSemanticLabel(QStringLiteral("Свернуть список чатов"));
  } else {
    const QString tip = QStringLiteral("Свернуть боковую панель (") + orKey(view.keyB, QStringLiteral("B")) + u')';
    _hide->setIcon(QStringLiteral("panel-left"));
    _hide->setToolTip(tip);
    _hide->setSemanticLabel(tip);
  }

  // Assistant row and filter bar.
  _assistant->setHub(view.assistantHub);
  _assistant->refresh(view.assistantName, view.assistantUnread, view.assistantActive, narrow);
  _assistantBox->setVisible(view.listsReady && !view.foundShown && view.assistantLoaded);
  _filterBar->refresh(view.filter, narrow, view.runningCount, view.unreadCount);
  _filterBox->setVisible(!view.foundShown);
  _offline->setVisible(view.offline);
  static_cast<OfflineNotice*>(_offline)->setServer(view.server);

  // Footer.
  QPalette pal = _line->palette();
  pal.setColor(QPalette::Window, t.divider);
  _line->setPalette(pal);
  const QString newChatTip = QStringLiteral("Новый чат (") + orKey(view.keyN, QStringLiteral("N")) + u')';
  _newChat->setToolTip(newChatTip);
  _newChat->setFill(t.accent);
  _newChat->setIconColor(Qt::white);
  _fedBox->setVisible(view.fedShown);
  _fed->setFill(t.accentTint);
  _fed->setIconColor(t.accentText);
  _fedDot->set(t.red, QColor());
  _fedDot->setVisible(view.openInvitations > 0);
  _avatar->set(avatarLetter(view.displayName, view.username), narrow ? 34 : 28);
  _name->setText(view.displayName ? *view.displayName : view.username.value_or(QString()));
  _name->setColor(t.text);
  _role->setColor(t.text3);
  _role->setVisible(view.role == QLatin1String("admin"));
  _deviceDot->setVisible(view.bridgePresent);
  _deviceDot->set(view.bridgeConnected ? t.green : QColor(), QColor(), t.text4);
  const QString settingsTip = QStringLiteral("Настройки (") + orKey(view.keyComma, QStringLiteral(",")) +
                              QStringLiteral("): память, ключи, этот ") + computerWord() + QStringLiteral(", расход");
  _settings->setToolTip(settingsTip);
  _settings->setSemanticLabel(QStringLiteral("Настройки"));
  update();
}

void SidebarColumn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTokens::of(this).sidebar);
}

}  // namespace home
