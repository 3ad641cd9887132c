#include "maps/map_parts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "api/maps_api.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace maps {

namespace {

struct PillStyle {
  int height = 24, minWidth = 38, side = 10, inner = 2;
  double fontSize = 12.5;
};

class Pill : public Pressable {
 public:
  Pill(QString label, bool on, core::Clock* clock, QWidget* parent)
      : Pressable(parent), _label(std::move(label)), _on(this, clock, on ? 1 : 0) {
    setRadius(999);
    setButton(true);
    this->on = on;
  }
  bool on = false;
  void turn(bool to) {
    on = to;
    _on.to(to ? 1 : 0, AppMotion::d(this, kMapChangeMs), mapChangeCurve());
  }
  double shownOn() const { return _on.value(); }

 protected:
  // The label at the text scale in force here; the pill grows with it.
  QFont labelFont() const {
    TextStyle st = AppText::weight(AppText::label(), 600);
    st.size = PillStyle().fontSize;
    return AppTextScale::at(this, st).font();
  }
  QSize contentSize() const override {
    const PillStyle s;
    const QFontMetrics fm(labelFont());
    const int w = fm.horizontalAdvance(_label) + 2 * s.side;
    return {std::max(s.minWidth, w), std::max(s.height, fm.height() + 6)};
  }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double k = std::clamp(_on.value(), 0.0, 1.0);
    if (k > 0) {
      QList<BoxShadow> shadow = t.shadowSm;
      for (BoxShadow& s : shadow) s.color.setAlphaF(s.color.alphaF() * k);
      paintShadows(p, QRectF(rect()), height() / 2.0, shadow);
      QColor fill = t.segment;  // the raised pill of the theme
      fill.setAlphaF(fill.alphaF() * k);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    p.setFont(labelFont());
    p.setPen(mixColor(t.text3, t.text, k));
    p.drawText(rect(), Qt::AlignCenter, _label);
  }

 private:
  QString _label;
  Eased _on;
};

}  // namespace

TileSource serverTiles(std::shared_ptr<Api> api, QString layer) {
  std::weak_ptr<Api> weak = api;
  return [weak, layer](int z, int x, int y) -> QCoro::Task<std::optional<QByteArray>> {
    const auto a = weak.lock();
    if (!a) co_return std::nullopt;
    MapsApi& net = MapsApi::of(a);
    auto loading = net.mapTile(layer, z, x, y);
    std::optional<QByteArray> bytes = co_await std::move(loading);
    co_return bytes;
  };
}

Eased::Eased(QWidget* owner, core::Clock* clock, double value)
    : QObject(owner), _owner(owner), _clock(clock ? clock : &core::systemClock()), _from(value), _to(value) {
  _frames.setInterval(kFrameMs);
  connect(&_frames, &QTimer::timeout, this, [this] {
    _owner->update();
    if (!moving()) _frames.stop();
    if (onFrame) onFrame();
  });
}

void Eased::to(double target, std::chrono::milliseconds duration, const QEasingCurve& curve) {
  if (target == _to) return;
  _from = value();
  _to = target;
  _start = _clock->monotonicMs();
  _ms = duration.count();
  _curve = curve;
  _owner->update();
  if (_ms > 0) _frames.start();
  if (onFrame) onFrame();
}

double Eased::value() const {
  if (_ms <= 0) return _to;
  const double t = std::clamp(double(_clock->monotonicMs() - _start) / double(_ms), 0.0, 1.0);
  return _from + (_to - _from) * _curve.valueForProgress(t);
}

bool Eased::moving() const { return _ms > 0 && _clock->monotonicMs() - _start < _ms; }

QEasingCurve mapChangeCurve() { return curves::easeOutQuint(); }

QColor mixColor(const QColor& a, const QColor& b, double k) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * k), float(a.greenF() + (b.greenF() - a.greenF()) * k),
                          float(a.blueF() + (b.blueF() - a.blueF()) * k),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * k));
}

QString attributionOf(const QString& layer) {
  if (layer.startsWith(u"yandex")) return QStringLiteral("© Яндекс");
  if (layer == u"dgis") return QStringLiteral("© 2ГИС");
  if (layer == u"google" || layer == u"google_en") return QStringLiteral("© Google");
  if (layer == u"amap" || layer == u"amap_en") return QStringLiteral("© AutoNavi");
  return QStringLiteral("© OpenStreetMap");
}

MapAttribution::MapAttribution(const QString& layer, QWidget* parent) : QWidget(parent), _text(attributionOf(layer)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MapAttribution::setLayer(const QString& layer) {
  _text = attributionOf(layer);
  updateGeometry();
  adjustSize();
  update();
}

QSize MapAttribution::sizeHint() const {
  const QFontMetrics fm(AppTextScale::at(this, AppText::caption()).font());
  return {fm.horizontalAdvance(_text) + 12, int(fm.height() * 1.0) + 4};
}

void MapAttribution::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor plate = t.card;
  plate.setAlphaF(0.78);
  p.setPen(Qt::NoPen);
  p.setBrush(plate);
  p.drawRoundedRect(QRectF(rect()), 8, 8);
  p.setFont(AppTextScale::at(this, AppText::caption()).font());
  p.setPen(t.text3);
  p.drawText(rect(), Qt::AlignCenter, _text);
}

MapPin::MapPin(QString label, bool stop, QWidget* parent) : QWidget(parent), _label(std::move(label)), _stop(stop) {
  setFixedSize(kBox, kBox);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MapPin::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double d = _stop ? 22 : 30, border = _stop ? 1.5 : 2.5;
  const bool b = _label == u"B";
  const QRectF circle((kBox - d) / 2, (kBox - d) / 2, d, d);
  // A soft shadow 2 px down.
  for (int i = 3; i >= 1; --i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * 0.28 / (i + 1))));
    p.drawEllipse(circle.translated(0, 2).adjusted(-i, -i, i, i));
  }
  p.setBrush(b ? t.ink : t.accent);
  p.setPen(QPen(Qt::white, border));
  p.drawEllipse(circle);
  TextStyle st = AppText::weight(_stop ? AppText::caption() : AppText::label(), 650);
  p.setFont(st.font());
  p.setPen(b ? t.onInk : QColor(Qt::white));
  p.drawText(circle, Qt::AlignCenter, _label);
}

MapPills::MapPills(std::vector<Option> options, QString selected, std::function<void(const QString&)> pick,
                   bool floating, QWidget* parent, core::Clock* clock)
    : QWidget(parent), _options(std::move(options)), _selected(std::move(selected)), _floating(floating) {
  setObjectName(QStringLiteral("lang-switch"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(0);
  for (const Option& o : _options) {
    auto* pill = new Pill(o.label, o.value == _selected, clock, this);
    pill->setObjectName(QStringLiteral("lang-") + o.value);
    pill->setSemanticLabel(tooltipOf(o.value, o.label));
    pill->setToolTip(tooltipOf(o.value, o.label));
    pill->setOnTap([pick, value = o.value] {
      if (pick) pick(value);
    });
    row->addWidget(pill);
    _pills.push_back(pill);
  }
  setSelected(_selected);
}

void MapPills::setSelected(const QString& value) {
  _selected = value;
  for (std::size_t i = 0; i < _pills.size(); ++i) {
    auto* pill = static_cast<Pill*>(_pills[i]);
    pill->turn(_options[i].value == value);
    pill->setSelected(pill->on);
  }
}

double MapPills::onOf(const QString& value) const {
  for (std::size_t i = 0; i < _options.size(); ++i)
    if (_options[i].value == value) return static_cast<const Pill*>(_pills[i])->shownOn();
  return 0;
}

QWidget* MapPills::pill(const QString& value) const {
  for (std::size_t i = 0; i < _options.size(); ++i)
    if (_options[i].value == value) return _pills[i];
  return nullptr;
}

QString MapPills::tooltipOf(const QString& value, const QString& label) {
  if (value == u"zh") return QStringLiteral("Подписи на китайском");
  if (value == u"en") return QStringLiteral("Подписи на английском");
  if (value == u"yandex") return QStringLiteral("Яндекс Карты");
  if (value == u"dgis") return QStringLiteral("2ГИС");
  if (value == u"google_ru") return QStringLiteral("Google Карты на русском");
  if (value == u"google_en") return QStringLiteral("Google Maps на английском");
  return label;
}

void MapPills::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (_floating) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(r.translated(0, 1.5), r.height() / 2, r.height() / 2);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(_floating ? t.card : t.inset());
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

}  // namespace maps
