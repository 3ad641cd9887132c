#include "composer/depth.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/async.h"
#include "state/models_face.h"
#include "composer/composer_fit.h"
#include "model_picker/model_choice.h"
#include "composer/depth_parts.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/one_answer.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

using namespace std::chrono_literals;

// ---- Tables -----------------------------------------------------------------

std::optional<std::pair<QString, QString>> effortDescription(const QString& value) {
  using Lines = std::pair<QString, QString>;
  static const QHash<QString, Lines> lines{
      {QStringLiteral("off"),
       {QStringLiteral("Отвечает сразу, не размышляя."),
        QStringLiteral("Быстрее и дешевле всего.")}},
      {QStringLiteral("none"),
       {QStringLiteral("Отвечает сразу, не размышляя."),
        QStringLiteral("Быстрее и дешевле всего.")}},
      {QStringLiteral("minimal"),
       {QStringLiteral("Почти не размышляет — для простых вопросов."),
        QStringLiteral("Быстро и дёшево.")}},
      {QStringLiteral("low"),
       {QStringLiteral("Коротко подумает — для простых вопросов."),
        QStringLiteral("Ответ быстрее и дешевле.")}},
      {QStringLiteral("on"),
       {QStringLiteral("Включает размышления перед ответом."),
        QStringLiteral("Точнее для сложных задач.")}},
      {QStringLiteral("medium"),
       {QStringLiteral("Думает в меру — подходит для большинства задач."),
        QStringLiteral("Обычная скорость и цена.")}},
      {QStringLiteral("high"),
       {QStringLiteral("Думает дольше — для сложных задач."),
        QStringLiteral("Ответ медленнее и дороже.")}},
      {QStringLiteral("xhigh"),
       {QStringLiteral("Думает ещё дольше — для запутанных задач."),
        QStringLiteral("Заметно медленнее и дороже.")}},
      {QStringLiteral("max"),
       {QStringLiteral("Думает столько, сколько нужно, — для самых трудных задач."),
        QStringLiteral("Самый медленный и дорогой ответ.")}},
      {QStringLiteral("ultra"),
       {QStringLiteral("Максимально глубокое размышление для самых трудных задач."),
        QStringLiteral("Самый медленный и дорогой ответ.")}},
  };
  const auto it = lines.constFind(value);
  if (it == lines.constEnd()) return std::nullopt;
  return *it;
}

int depthFilledBars(int level, int count) {
  if (count <= 1) return 3;
  const double share = 2.0 * level / (count - 1);
  return std::clamp(int(std::round(share)) + 1, 1, 3);
}

DepthStyle DepthStyle::of(const QWidget* w) {
  const AppTokens& t = AppTokens::of(w);
  DepthStyle s;
  s.active = t.accent;
  s.muted = t.text3;
  s.text = t.text2;
  s.icon = t.text3;
  s.track = t.trackOff;
  return s;
}

// ---- Bars -------------------------------------------------------------------

void paintDepthBars(QPainter& p, QPointF origin, qreal size, int level, int count,
                    const QColor& active, const QColor& muted) {
  static constexpr qreal kHeights[3] = {0.45, 0.725, 1.0};
  const int filled = depthFilledBars(level, count);
  const qreal bar = size * 2 / 9;
  const qreal cell = size / 3;
  QColor empty = muted;
  empty.setAlphaF(muted.alphaF() * 0.5);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) {
    const qreal h = size * kHeights[i];
    const QRectF r(origin.x() + i * cell + (cell - bar) / 2, origin.y() + size - h, bar, h);
    p.setBrush(i < filled ? active : empty);
    p.drawRoundedRect(r, 1, 1);
  }
  p.restore();
}

DepthBars::DepthBars(int level, int count, qreal size, QWidget* parent)
    : QWidget(parent), _level(level), _count(count), _size(size) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DepthBars::set(int level, int count) {
  if (level == _level && count == _count) return;
  _level = level;
  _count = count;
  update();
}

QSize DepthBars::sizeHint() const {
  const int side = int(std::ceil(_size));
  return QSize(side, side);
}

void DepthBars::paintEvent(QPaintEvent*) {
  const DepthStyle st = DepthStyle::of(this);
  QPainter p(this);
  paintDepthBars(p, QPointF((width() - _size) / 2, (height() - _size) / 2), _size, _level, _count,
                 st.active, st.muted);
}

// ---- Shown flag ---------------------------------------------------------------

void DepthFlag::set(bool value) {
  if (value == _value) return;
  _value = value;
  Q_EMIT changed();
}

// ---- Button -----------------------------------------------------------------

namespace {

constexpr qreal kPillHeight = 30;
constexpr int kTapHeight = 36;
constexpr qreal kBarsGap = 7;
constexpr qreal kChevronGap = 3;
// The full button's fixed parts: paddings, bars, gaps, chevron and a pixel of
// slack for the label.
constexpr qreal kFullFixed = 65;

qreal sidePadding(bool compact) { return compact ? 8 : 12; }

}  // namespace

DepthButton::DepthButton(ModelsFace state, bool compact, QWidget* parent)
    : Pressable(parent), _state(state), _compact(compact) {
  setObjectName(QStringLiteral("depth-button"));
  setRadius(999);
  setMinSize(QSize(0, kTapHeight));
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  _pill = new QWidget(this);
  _pill->setAttribute(Qt::WA_TransparentForMouseEvents);
  _tip = new depth::DelayedTip(this);
  state.onChanged(this, [this] { _refresh(); });
  connect(&DepthCard::shown(), &DepthFlag::changed, this, &DepthButton::_refresh);
  _refresh();
}

const TextStyle& DepthButton::nameStyle() { return AppText::label(); }

qreal DepthButton::fullWidth(const QWidget* context, const ModelsFace& state) {
  const std::optional<EffortChoice> choice = effortChoice(state);
  if (!choice) return 0;
  return std::ceil(textWidth(context, effortLabel(choice->selected), nameStyle())) + kFullFixed;
}

void DepthButton::setCompact(bool compact) {
  if (compact == _compact) return;
  _compact = compact;
  _refresh();
}

QString DepthButton::pillKey() const {
  return DepthCard::shown().value() ? QStringLiteral("depth-button-open")
                                    : QStringLiteral("depth-button-shut");
}

QString DepthButton::tip() const {
  return _has ? QStringLiteral("Глубина размышлений: ") + _label : QString();
}

void DepthButton::_refresh() {
  const std::optional<EffortChoice> choice =
      _state ? effortChoice(_state) : std::optional<EffortChoice>();
  const bool had = _has;
  const QString before = _label;
  _has = choice.has_value();
  if (choice) {
    _level = std::max(0, choice->index());
    _count = int(choice->efforts.size());
    _label = effortLabel(choice->selected);
  } else {
    _label.clear();
  }
  if (_has != had || !active()) {
    if (_has) {
      setOnTap([this] {
        if (_state) platform::outliving([&] { return showDepthCard(this, _state); });
      });
    } else {
      setOnTap({});
    }
  }
  const QString text = tip();
  _tip->setText(text);
  if (accessibleName() != text) setSemanticLabel(text);
  _pill->setObjectName(pillKey());
  _pill->setVisible(_has);
  // The state notifies often; the row is laid out again only when the size may change.
  if (_has != had || _label != before || _sized != _compact) {
    _sized = _compact;
    updateGeometry();
  }
  _pill->setGeometry(_pillRect().toAlignedRect());
  update();
}

QSize DepthButton::contentSize() const {
  if (!_has) return QSize(0, 0);
  const DepthStyle st;
  qreal w = 2 * sidePadding(_compact) + st.barsSize + kChevronGap + st.chevronSize + 1;
  if (!_compact) w += kBarsGap + std::ceil(textWidth(this, _label, nameStyle()));
  return QSize(int(std::ceil(w)), int(kPillHeight));
}

QSize DepthButton::sizeHint() const { return _has ? Pressable::sizeHint() : QSize(0, 0); }

QSize DepthButton::minimumSizeHint() const {
  if (!_has) return QSize(0, 0);
  // The label may shrink to nothing; bars and chevron stay.
  const DepthStyle st;
  qreal w = 2 * sidePadding(_compact) + st.barsSize + kChevronGap + st.chevronSize;
  if (!_compact) w += kBarsGap;
  return QSize(int(std::ceil(w)), kTapHeight);
}

QRectF DepthButton::_pillRect() const {
  if (!_has) return QRectF();
  return QRectF(contentRect());
}

void DepthButton::resizeEvent(QResizeEvent* event) {
  Pressable::resizeEvent(event);
  _pill->setGeometry(_pillRect().toAlignedRect());
}

void DepthButton::paintContent(QPainter& p) {
  if (!_has) return;
  const DepthStyle st = DepthStyle::of(this);
  const bool open = DepthCard::shown().value();
  const QRectF pill = _pillRect();
  depth::paintHighlight(p, pill, this);
  if (open) {
    p.setPen(QPen(st.active, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), pill.height() / 2));
  }
  const qreal pad = sidePadding(_compact);
  const qreal mid = pill.center().y();
  qreal x = pill.left() + pad;
  paintDepthBars(p, QPointF(x, mid - st.barsSize / 2), st.barsSize, _level, _count, st.active,
                 st.muted);
  x += st.barsSize;
  const qreal chevronX = pill.right() - pad - st.chevronSize;
  if (!_compact) {
    x += kBarsGap;
    const QRectF box(x, pill.top(), std::max<qreal>(0, chevronX - kChevronGap - x), pill.height());
    drawLine(p, _label, AppTextScale::at(this, nameStyle()), box, Qt::AlignLeft, st.text);
  }
  const QString chevron = open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down");
  LucideIcon::paint(p, QRectF(chevronX, mid - st.chevronSize / 2, st.chevronSize, st.chevronSize),
                    LucideIcon::pathOf(chevron), st.icon, 1.75);
}

// ---- Card parts ---------------------------------------------------------------

namespace {

constexpr qreal kPad = 16;
constexpr qreal kRadius = 16;
constexpr qreal kSliderHeight = 44;
constexpr qreal kSliderBleed = 8;  // the slider reaches into the side padding
constexpr qreal kTrack = 11;
constexpr qreal kStopInset = 22;  // the first and last stops, from the slider's ends
constexpr qreal kTick = 2.5;
constexpr qreal kHalo = 22;
constexpr qreal kBoxPadH = 12, kBoxPadV = 10, kBoxRadius = 10;

// A black disc blurred with a Gaussian of `sigma`, drawn once per pixel ratio.
QImage blurredDisc(qreal radius, qreal sigma, qreal dpr) {
  const int margin = int(std::ceil(3 * sigma * dpr));
  const int side = int(std::ceil(2 * radius * dpr)) + 2 * margin;
  std::vector<float> alpha(size_t(side) * side, 0.f);
  const qreal c = side / 2.0;
  const qreal r = radius * dpr;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const qreal d = std::hypot(x + 0.5 - c, y + 0.5 - c);
      alpha[size_t(y) * side + x] = float(std::clamp(r + 0.5 - d, 0.0, 1.0));
    }
  const qreal s = sigma * dpr;
  const int k = std::max(1, int(std::ceil(3 * s)));
  std::vector<float> kernel(2 * k + 1);
  float sum = 0;
  for (int i = -k; i <= k; ++i) sum += kernel[i + k] = float(std::exp(-(i * i) / (2 * s * s)));
  for (float& v : kernel) v /= sum;
  std::vector<float> tmp(alpha.size(), 0.f);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      float v = 0;
      for (int i = -k; i <= k; ++i) {
        const int xx = x + i;
        if (xx >= 0 && xx < side) v += kernel[i + k] * alpha[size_t(y) * side + xx];
      }
      tmp[size_t(y) * side + x] = v;
    }
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < side; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < side; ++x) {
      float v = 0;
      for (int i = -k; i <= k; ++i) {
        const int yy = y + i;
        if (yy >= 0 && yy < side) v += kernel[i + k] * tmp[size_t(yy) * side + x];
      }
      line[x] = qPremultiply(qRgba(0, 0, 0, std::clamp(int(std::lround(v * 255)), 0, 255)));
    }
  }
  image.setDevicePixelRatio(dpr);
  return image;
}

}  // namespace

// The slider's thumb: a white disc with a soft shadow and a dot of its colour.
class DepthCard::DotThumb {
 public:
  static constexpr qreal kRadius = 13.5;
  static QSizeF preferredSize() { return QSizeF(27, 27); }

  explicit DotThumb(QColor color) : _color(std::move(color)) {}

  void paint(QPainter& p, QPointF centre) const {
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    static QHash<int, QImage> shadows;
    const int key = int(std::lround(dpr * 100));
    auto it = shadows.find(key);
    if (it == shadows.end()) it = shadows.insert(key, blurredDisc(kRadius, 2.5, dpr));
    const QImage& shadow = *it;
    const QSizeF logical = QSizeF(shadow.size()) / dpr;
    p.save();
    p.setOpacity(p.opacity() * 0.22);
    p.drawImage(QPointF(centre.x() - logical.width() / 2, centre.y() + 1 - logical.height() / 2),
                shadow);
    p.restore();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(centre, kRadius, kRadius);
    p.setBrush(_color);
    p.drawEllipse(centre, 5, 5);
    p.restore();
  }

 private:
  QColor _color;
};

// The stepped slider over the efforts. It shows the state's selection; a move
// asks for another effort through onMove and the state answers.
class DepthCard::Slider : public QAbstractSlider, public KitAccessible {
 public:
  explicit Slider(QWidget* parent) : QAbstractSlider(parent) {
    setOrientation(Qt::Horizontal);
    setFocusPolicy(Qt::NoFocus);  // the card takes the keys
    setAccessibleName(QStringLiteral("Глубина размышлений"));
    setCursor(Qt::PointingHandCursor);
  }

  void setEfforts(const QStringList& labels, int index) {
    _labels = labels;
    const QSignalBlocker quiet(this);
    setRange(0, std::max(0, int(labels.size()) - 1));
    setSingleStep(1);
    setPageStep(1);
    const bool moved = index != value();
    setValue(std::clamp(index, minimum(), maximum()));
    if (moved) kitAnnounceValue(this, value());
    update();
  }
  std::function<void(int)> onMove;

  qreal stopX(int i) const {
    const int n = maximum() - minimum();
    const qreal from = kStopInset, to = width() - kStopInset;
    if (n <= 0) return from;
    return from + (to - from) * (i - minimum()) / n;
  }
  int stopAt(qreal x) const {
    const qreal from = kStopInset, to = width() - kStopInset;
    const int n = maximum() - minimum();
    if (n <= 0 || to <= from) return value();
    return std::clamp(int(std::lround((x - from) / (to - from) * n)) + minimum(), minimum(),
                      maximum());
  }
  QPointF thumbCentre() const { return QPointF(stopX(value()), height() / 2.0); }

  QSize sizeHint() const override { return QSize(200, int(kSliderHeight)); }

  KitSemantics semantics() const override {
    KitSemantics s;
    s.role = QAccessible::Slider;
    s.name = accessibleName();
    const int at = value();
    if (at >= 0 && at < _labels.size()) s.value = _labels.at(at);
    auto* self = const_cast<Slider*>(this);
    s.range = KitSemantics::Range{double(value()), double(minimum()), double(maximum()), 1,
                                  [self](double v) { self->_move(int(std::lround(v))); }};
    return s;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DepthStyle st = DepthStyle::of(this);
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal mid = height() / 2.0;
    const qreal half = kTrack / 2;
    const QRectF track(stopX(minimum()) - half, mid - half,
                       stopX(maximum()) - stopX(minimum()) + kTrack, kTrack);
    p.fillPath(roundedRect(track, half), st.track);
    const QPointF thumb = thumbCentre();
    QRectF active = track;
    active.setRight(thumb.x() + half);
    p.fillPath(roundedRect(active, half), st.active);
    QColor onActive(Qt::white);
    onActive.setAlphaF(0.75);
    p.setPen(Qt::NoPen);
    for (int i = minimum(); i <= maximum(); ++i) {
      p.setBrush(i <= value() ? onActive : t.text3);
      p.drawEllipse(QPointF(stopX(i), mid), kTick, kTick);
    }
    if (isSliderDown()) {
      QColor halo = st.active;
      halo.setAlphaF(0.12);
      p.setBrush(halo);
      p.drawEllipse(thumb, kHalo, kHalo);
    }
    DotThumb(st.active).paint(p, thumb);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) {
      event->ignore();
      return;
    }
    setSliderDown(true);
    update();
    _move(stopAt(event->position().x()));
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!isSliderDown()) {
      event->ignore();
      return;
    }
    _move(stopAt(event->position().x()));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!isSliderDown() || event->button() != Qt::LeftButton) {
      event->ignore();
      return;
    }
    _move(stopAt(event->position().x()));
    setSliderDown(false);
    update();
  }
  void wheelEvent(QWheelEvent* event) override { event->ignore(); }

 private:
  void _move(int index) {
    index = std::clamp(index, minimum(), maximum());
    if (index == value() || !onMove) return;
    auto call = onMove;  // the answer rebuilds the card
    call(index);
  }

  QStringList _labels;
};

// ---- Card -------------------------------------------------------------------

namespace {

QPointer<DepthCard>& currentCard() {
  static QPointer<DepthCard> card;
  return card;
}

TextStyle semibold(const TextStyle& s) { return AppText::weight(s, 600); }

}  // namespace

DepthFlag& DepthCard::shown() {
  static DepthFlag* flag = new DepthFlag;  // lives for the process
  return *flag;
}

DepthCard::CloseAction DepthCard::close() {
  DepthCard* card = currentCard();
  if (!card || card->_closing || !card->isVisible()) return {};
  return [p = QPointer<DepthCard>(card)] {
    if (p) p->_close();
  };
}

DepthCard::DepthCard(ModelsFace state, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), _state(state), _onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("depth-card"));
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Глубина размышлений"));
  const AppTokens& t = AppTokens::of(parent);
  _title = new KitLabel(QStringLiteral("Глубина размышлений"), semibold(AppText::body()), t.text, 1,
                        this);
  _level = new KitLabel(QString(), semibold(AppText::body()), t.accent, 1, this);
  _level->setObjectName(QStringLiteral("depth-level"));
  _level->setAlignment(Qt::AlignRight);
  _slider = new Slider(this);
  _slider->onMove = [this](int index) { _choose(index); };
  _low = new KitLabel(QString(), AppText::caption(), t.text3, 1, this);
  _high = new KitLabel(QString(), AppText::caption(), t.text3, 1, this);
  _high->setAlignment(Qt::AlignRight);
  _first = new KitLabel(QString(), AppText::weight(AppText::label(), 400), t.text, 0, this);
  _second = new KitLabel(QString(), AppText::caption(), t.text3, 0, this);
  state.onChanged(this, [this] { _refresh(); });
  _refresh();
}

DepthCard::~DepthCard() {
  if (currentCard() == this) currentCard() = nullptr;
}

QAbstractSlider* DepthCard::slider() const { return _slider; }

std::optional<std::pair<QString, QString>> DepthCard::description() const {
  if (!_has || _first->isHidden()) return std::nullopt;
  return std::pair(_first->text(), _second->text());
}

void DepthCard::_refresh() {
  const std::optional<EffortChoice> choice =
      _state ? effortChoice(_state) : std::optional<EffortChoice>();
  _has = choice.has_value();
  const AppTokens& t = AppTokens::of(this);
  for (QWidget* part :
       {static_cast<QWidget*>(_title), static_cast<QWidget*>(_level),
        static_cast<QWidget*>(_slider), static_cast<QWidget*>(_low), static_cast<QWidget*>(_high)})
    part->setVisible(_has);
  std::optional<std::pair<QString, QString>> lines;
  if (choice) {
    _efforts = choice->efforts;
    _index = std::clamp(choice->index(), 0, int(_efforts.size()) - 1);
    QStringList labels;
    for (const QString& e : _efforts) labels << effortLabel(e);
    _level->setText(labels.at(_index));
    _low->setText(labels.first());
    _high->setText(labels.last());
    _slider->setEfforts(labels, _index);
    lines = effortDescription(_efforts.at(_index));
  } else {
    _efforts.clear();
    _index = 0;
  }
  if (lines) {
    _first->setText(lines->first);
    _second->setText(lines->second);
  }
  _first->setVisible(lines.has_value());
  _second->setVisible(lines.has_value());
  _title->setColor(t.text);
  _level->setColor(t.accent);
  _low->setColor(t.text3);
  _high->setColor(t.text3);
  _first->setColor(t.text);
  _second->setColor(t.text3);
  _place();
  updateGeometry();
  update();
}

int DepthCard::heightFor() const {
  if (!_has) return 0;
  const int inner = int(kWidth - 2 * kPad);
  qreal h = kPad;
  h += std::max(_title->heightForWidth(inner), _level->heightForWidth(inner));
  h += 14 + kSliderHeight;
  h += std::max(_low->heightForWidth(inner / 2), _high->heightForWidth(inner / 2));
  if (!_first->isHidden()) {
    const int boxInner = int(inner - 2 * kBoxPadH);
    h += 12 + 2 * kBoxPadV + _first->heightForWidth(boxInner) + 2 +
         _second->heightForWidth(boxInner);
  }
  return int(std::ceil(h + kPad));
}

QSize DepthCard::sizeHint() const { return QSize(kWidth, heightFor()); }

void DepthCard::_place() {
  _box = QRectF();
  if (!_has) return;
  const int inner = int(width() - 2 * kPad);
  int y = int(kPad);
  const int levelW = std::min(inner / 2, _level->sizeHint().width());
  const int rowH = std::max(_title->heightForWidth(inner), _level->heightForWidth(levelW));
  _title->setGeometry(int(kPad), y, std::max(0, inner - levelW - 8), rowH);
  _level->setGeometry(int(kPad) + inner - levelW, y, levelW, rowH);
  y += rowH + 14;
  _slider->setGeometry(int(kPad - kSliderBleed), y, int(inner + 2 * kSliderBleed),
                       int(kSliderHeight));
  y += int(kSliderHeight);
  const int half = inner / 2;
  const int endsH = std::max(_low->heightForWidth(half), _high->heightForWidth(half));
  _low->setGeometry(int(kPad), y, half, endsH);
  _high->setGeometry(int(kPad) + inner - half, y, half, endsH);
  y += endsH;
  if (!_first->isHidden()) {
    y += 12;
    const int boxInner = int(inner - 2 * kBoxPadH);
    const int firstH = _first->heightForWidth(boxInner);
    const int secondH = _second->heightForWidth(boxInner);
    const qreal boxH = 2 * kBoxPadV + firstH + 2 + secondH;
    _box = QRectF(kPad, y, inner, boxH);
    _first->setGeometry(int(kPad + kBoxPadH), int(y + kBoxPadV), boxInner, firstH);
    _second->setGeometry(int(kPad + kBoxPadH), int(y + kBoxPadV) + firstH + 2, boxInner, secondH);
  }
}

void DepthCard::resizeEvent(QResizeEvent*) { _place(); }

void DepthCard::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) _refresh();
  QWidget::changeEvent(event);
}

void DepthCard::showEvent(QShowEvent* event) {
  if (!_registered) {
    _registered = true;
    currentCard() = this;
  }
  QWidget::showEvent(event);
}

bool DepthCard::focusNextPrevChild(bool) { return true; }  // the keys stay with the card

void DepthCard::paintEvent(QPaintEvent*) {
  if (!_has) return;
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = rect();
  p.fillPath(roundedRect(card, kRadius), t.card);
  p.setPen(QPen(t.border, 0.6));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedRect(card.adjusted(0.3, 0.3, -0.3, -0.3), kRadius - 0.3));
  if (!_box.isEmpty()) p.fillPath(roundedRect(_box, kBoxRadius), t.inset());
}

KitSemantics DepthCard::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Grouping;
  s.name = accessibleName();
  s.focusable = true;
  if (_has) s.description = _level->text();
  return s;
}

void DepthCard::keyPressEvent(QKeyEvent* event) {
  if (!_has) {
    event->ignore();
    return;
  }
  const int count = int(_efforts.size());
  switch (event->key()) {
    case Qt::Key_Left:
      if (_index > 0) {
        _choose(_index - 1);
        return;
      }
      break;
    case Qt::Key_Right:
      if (_index < count - 1) {
        _choose(_index + 1);
        return;
      }
      break;
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      _close();
      return;
    default: {
      const QString text = event->text();
      const bool digits =
          !text.isEmpty() && text.size() <= 3 &&
          std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
      if (digits) {
        const int n = text.toInt();
        if (n >= 1 && n <= count) {
          _choose(n - 1);
          return;
        }
      }
      break;
    }
  }
  event->ignore();
}

void DepthCard::_choose(int index) {
  if (!_state || index < 0 || index >= _efforts.size()) return;
  std::optional<QString> model = _state.composerModel();
  if (!model) model = jsonString(_state.currentModel(), "id");
  if (!model) return;
  platform::outliving([&] { return _state.chooseModel(*model, _efforts.at(index)); });
}

void DepthCard::_close() {
  if (_closing) return;
  _closing = true;
  auto call = _onClose;
  if (call) call();
}

// ---- Overlay ------------------------------------------------------------------

namespace {

// The layer over the window that holds the card: transparent, a click beside
// the card closes it, and it fades in and out.
class DepthOverlay : public QWidget, public KitAccessible {
 public:
  static constexpr std::chrono::milliseconds kFade{100};
  static inline int open = 0;  // overlays between opening and closing

  DepthOverlay(QWidget* window, QWidget* button, ModelsFace state)
      : QWidget(window), _button(button) {
    if (QWidget* focus = QApplication::focusWidget(); focus && window->isAncestorOf(focus))
      _returnFocus = focus;
    setObjectName(QStringLiteral("depth-overlay"));
    setAccessibleName(QStringLiteral("depth"));
    _anchor = _anchorNow();
    ++open;
    DepthCard::shown().set(true);
    _card = new DepthCard(
        state, [this] { dismiss(); }, this);
    window->installEventFilter(this);
    _place();
    raise();
    if (!AppMotion::reduce(this))
      _fade(0, 1, [this] {
        if (!_closing) setGraphicsEffect(nullptr);
      });
  }

  ~DepthOverlay() override {
    _leave();
    _answer();
  }

  DepthCard* card() const { return _card; }
  void setOnFinished(std::function<void()> f) { _onFinished = std::move(f); }

  void dismiss() {
    if (_closing) return;
    _closing = true;
    _leave();
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (AppMotion::d(this, kFade).count() == 0) {
      _finish();
      return;
    }
    _fade(1, 0, [this] { _finish(); });
  }

  KitSemantics semantics() const override {
    KitSemantics s;
    s.role = QAccessible::Dialog;
    s.name = accessibleName();
    if (!_closing) {
      auto* self = const_cast<DepthOverlay*>(this);
      s.actions.append({QStringLiteral("Закрыть"), [self] { self->dismiss(); }});
    }
    return s;
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) _place();
    return QWidget::event(event);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
    return QWidget::eventFilter(watched, event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (!_card->geometry().contains(event->pos())) dismiss();
  }
  // Reached only by keys the card passes on.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      dismiss();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    if (_card->empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintShadows(p, QRectF(_card->geometry()), kRadius, AppTokens::of(this).shadowLg);
  }

 private:
  // The button's right edge and the top of its composer box, on the screen.
  std::optional<QPoint> _anchorNow() const {
    if (!_button || !_button->isVisible()) return std::nullopt;
    QPoint anchor = _button->mapToGlobal(QPoint(_button->width(), 0));
    for (QWidget* w = _button->parentWidget(); w; w = w->parentWidget()) {
      if (w->objectName() != QStringLiteral("composer-box")) continue;
      if (w->isVisible() && w->height() > 0) anchor.setY(w->mapToGlobal(QPoint(0, 0)).y());
      break;
    }
    return anchor;
  }

  void _place() {
    QWidget* window = parentWidget();
    if (!window) return;
    setGeometry(window->rect());
    if (auto now = _anchorNow()) _anchor = now;
    const QPoint a = _anchor ? mapFromGlobal(*_anchor) : QPoint(width() - 4, height());
    const int w = DepthCard::kWidth;
    const int left = std::max(4, std::min(a.x() + 8 - w, width() - w - 4));
    const int h = _card->heightFor();
    const int top = std::max(4, a.y() - 8 - h);
    _card->setGeometry(left, top, w, h);
    update();
  }

  void _fade(qreal from, qreal to, std::function<void()> done) {
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(from);
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(int(AppMotion::d(this, kFade).count()));
    fade->setStartValue(from);
    fade->setEndValue(to);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QPropertyAnimation::finished, this, std::move(done));
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }

  // Counts this overlay out of the shown flag, once.
  void _leave() {
    if (_left) return;
    _left = true;
    DepthCard::shown().set(--open > 0);
  }

  void _answer() {
    if (_answered) return;
    _answered = true;
    if (auto f = std::move(_onFinished)) f();
  }

  void _finish() {
    // The focus goes back where it was, not on to the window's next control.
    if (QWidget* focus = QApplication::focusWidget();
        focus && (focus == this || isAncestorOf(focus))) {
      if (_returnFocus && _returnFocus->isVisible())
        _returnFocus->setFocus(handBackFocusReason());
      else
        focus->clearFocus();
    }
    hide();
    _answer();
    deleteLater();
  }

  QPointer<QWidget> _button;
  QPointer<QWidget> _returnFocus;
  std::optional<QPoint> _anchor;
  DepthCard* _card = nullptr;
  bool _closing = false;
  bool _left = false;
  bool _answered = false;
  std::function<void()> _onFinished;
};

QPointer<DepthOverlay>& currentOverlay() {
  static QPointer<DepthOverlay> overlay;
  return overlay;
}

}  // namespace

QCoro::Task<> showDepthCard(QWidget* button, ModelsFace state) {
  QWidget* window = button ? button->window() : nullptr;
  if (!window) co_return;
  // One card at a time.
  if (DepthOverlay* prior = currentOverlay()) prior->dismiss();
  auto* overlay = new DepthOverlay(window, button, state);
  currentOverlay() = overlay;
  OneAnswer<bool> gone;
  overlay->setOnFinished([gone] { gone.answer(true); });
  overlay->show();
  overlay->card()->setFocus(Qt::PopupFocusReason);
  co_await gone;
}
