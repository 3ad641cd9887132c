#include "places/place_card.h"

#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "api/rich_api.h"
#include "reply/web_image.h"
#include "ui/blocks/block_pane.h"
#include "core/json.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "places/place_extra.h"
#include "places/taxi_card.h"
#include "reply/rich_elements.h"
#include "reply/rich_icon_button.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace places {

std::optional<QString> placeWhenLine(const rich::RichPlace& p) {
  QStringList parts;
  if (p.time) parts << *p.time;
  if (p.hours) parts << *p.hours;
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QStringLiteral(" · "));
}

QString placeAddressLine(const rich::RichPlace& p) {
  QStringList parts;
  for (const auto* part : {&p.district, &p.address, &p.city})
    if (*part && !part->value().isEmpty()) parts << **part;
  return parts.join(QStringLiteral(", "));
}

namespace {

struct CardLook {
  int padLeft = 12, padTop = 10, padRight = 6, padBottom = 6;
  int dot = 22, dotGap = 8;
  int chipGap = 10, chipRowGap = 2;
  qreal radius = 14;
};

int lineHeight() {
  return int(std::ceil(layText(QStringLiteral("Ag"), rich::shownCaption(), 1000, 1).size.height()));
}

bool showsRatingChip(const rich::RichPlace& p) { return p.rating && !p.reviews && !p.source; }

QString kindText(const rich::RichPlace& p) { return p.category.value_or(rich::kindLabel(p.kind)); }

TextStyle nameStyle() {
  TextStyle s = rich::richLabel();
  s.weight = 600;
  return s;
}

// The chips' widths in their order: kind, rating, price.
std::vector<qreal> chipWidths(const rich::RichPlace& p) {
  const TextStyle caption = rich::shownCaption();
  std::vector<qreal> w{textWidth(kindText(p), caption) + 18};
  if (showsRatingChip(p)) w.push_back(textWidth(placeNum(*p.rating), AppText::tnum(caption)) + 16);
  if (p.price) w.push_back(textWidth(*p.price, caption));
  return w;
}

// The chips placed greedily into rows of `width`: the row of each.
std::vector<int> chipRows(const std::vector<qreal>& widths, qreal width, int gap) {
  std::vector<int> row;
  int r = 0;
  qreal x = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0 && x + gap + widths[i] > width) {
      ++r;
      x = 0;
    } else if (i > 0) {
      x += gap;
    }
    row.push_back(r);
    x += widths[i];
  }
  return row;
}

// The slot of a card without a photo when others have one: the kind icon.
class CardPicture : public QWidget {
 public:
  CardPicture(QString icon, QString name, QWidget* parent) : QWidget(parent), _icon(std::move(icon)) {
    setAccessibleName(name);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTokens& t = AppTokens::of(this);
    p.fillRect(rect(), t.inset());  // sunken in both themes
    const QRectF box(width() / 2.0 - 13, height() / 2.0 - 13, 26, 26);
    LucideIcon::paint(p, box, LucideIcon::pathOf(_icon), t.text3, 1.75);
  }

 private:
  QString _icon;
};

// The numbered dot of the markers, plain.
class CardDot : public QWidget {
 public:
  CardDot(int number, int size, QWidget* parent) : QWidget(parent), _number(number) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Место %1").arg(number));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accent);
    p.drawEllipse(QRectF(rect()));
    p.setFont(AppText::weight(AppText::caption(), 650).font());
    p.setPen(t.onAccent);
    p.drawText(rect(), Qt::AlignCenter, QString::number(_number));
  }

 private:
  int _number;
};

// The kind, rating and price chips, wrapping.
class ChipRow : public QWidget {
 public:
  ChipRow(const rich::RichPlace& place, QWidget* parent) : QWidget(parent), _place(place) {
    setObjectName(QStringLiteral("place-chips"));
  }
  int heightFor(int width) const {
    const auto rows = chipRows(chipWidths(_place), width, CardLook().chipGap);
    const int n = rows.empty() ? 1 : rows.back() + 1;
    const int r = std::max(lineHeight(), 14);
    return n * r + (n - 1) * CardLook().chipRowGap;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle caption = rich::shownCaption();
    const std::vector<qreal> widths = chipWidths(_place);
    const auto rows = chipRows(widths, width(), CardLook().chipGap);
    const int r = std::max(lineHeight(), 14);
    qreal x = 0;
    int last = -1;
    auto icon = [&](const QString& name, QRectF box, QColor color) {
      LucideIcon::paint(p, box, LucideIcon::pathOf(name), color, 1.75);
    };
    std::size_t i = 0;
    auto place = [&](qreal w) {
      if (rows[i] != last) {
        last = rows[i];
        x = 0;
      } else {
        x += CardLook().chipGap;
      }
      const QRectF box(x, rows[i] * (r + CardLook().chipRowGap), w, r);
      x += w;
      ++i;
      return box;
    };
    {
      const QRectF box = place(widths[0]);
      icon(rich::kindIcon(_place.kind), QRectF(box.left(), box.center().y() - 7, 14, 14), t.text3);
      drawLine(p, kindText(_place), caption, box.adjusted(18, 0, 0, 0), Qt::AlignLeft, t.text3);
    }
    if (showsRatingChip(_place)) {
      const QRectF box = place(widths[i]);
      icon(QStringLiteral("star"), QRectF(box.left(), box.center().y() - 6.5, 13, 13), t.amber);
      drawLine(p, placeNum(*_place.rating), AppText::tnum(caption), box.adjusted(16, 0, 0, 0), Qt::AlignLeft, t.text2);
    }
    if (_place.price) drawLine(p, *_place.price, caption, place(widths[i]), Qt::AlignLeft, t.text2);
  }

 private:
  rich::RichPlace _place;
};

// The selection ring and shadow, drawn over the card's content.
class CardRing : public QWidget {
 public:
  CardRing(const qreal* ring, QWidget* parent) : QWidget(parent), _ring(ring) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (*_ring <= 0) return;
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = t.accent;
    c.setAlphaF(*_ring);
    p.setPen(QPen(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), CardLook().radius - 1, CardLook().radius - 1);
  }

 private:
  const qreal* _ring;
};

}  // namespace

// ---- Small actions ---------------------------------------------------------------------------

MiniAction::MiniAction(QString label, QString icon, QString semantic, std::function<void()> tap, QWidget* parent)
    : Pressable(parent), _label(std::move(label)), _icon(std::move(icon)) {
  setOnTap(std::move(tap));
  setSemanticLabel(!semantic.isEmpty() ? semantic : !_label.isEmpty() ? _label : QStringLiteral("Открыть в картах"));
  setToolTip(semantic.isEmpty() ? _label : semantic);
  setCursor(Qt::PointingHandCursor);
}

QSize MiniAction::contentSize() const {
  const int text = _label.isEmpty() ? 0 : 4 + int(std::ceil(textWidth(_label, rich::shownCaption())));
  return QSize(6 + 14 + text + 6, 6 + std::max(14, lineHeight()) + 6);
}

void MiniAction::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  const QRectF r = contentRect();
  const QRectF icon(r.left() + 6, r.center().y() - 7, 14, 14);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(_icon), t.accentText, 1.75);
  if (!_label.isEmpty())
    drawLine(p, _label, rich::shownCaption(), QRectF(icon.right() + 4, r.top(), r.right() - 6 - icon.right() - 4, r.height()),
             Qt::AlignLeft, t.accentText);
}

// ---- The card --------------------------------------------------------------------------------

int PlaceCard::bodyHeight(const rich::RichPlace& place, const feed::RichBlockContext* env, qreal width,
                          int summaryLines, bool urlRow) {
  const CardLook look;
  const qreal a = std::max<qreal>(width - 20, 60);
  const int l = lineHeight();
  const int r = std::max(l, 14);
  const int n = std::max(23, int(std::ceil(layText(place.name, AppTextScale::apply(nameStyle(), AppTextScale::instance().effective()),
                                                   a - 30, 2).size.height())));
  const auto rows = chipRows(chipWidths(place), a, look.chipGap);
  const int count = rows.empty() ? 1 : rows.back() + 1;
  int h = n + 16 + count * r + 4 + (count - 1) * 2;
  if (!placeAddressLine(place).isEmpty()) h += l + 3;
  if (placeWhenLine(place)) h += l;
  if (place.note) h += int(std::ceil(layText(*place.note, rich::shownCaption(), a, 2).size.height())) + 3;
  if (env) h += PlaceExtra::height(env, place, summaryLines, a);
  const int actions = std::max(place.url || urlRow ? 48 : 0, r + 12);
  return h + actions + 4;
}

PlaceCard::PlaceCard(feed::RichBlockContext env, PlaceCardInput input, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _in(std::move(input)) {
  setObjectName(QStringLiteral("place-card-%1").arg(_in.index));
  if (_in.width > 0) setFixedWidth(_in.width);
  if (_in.height) setFixedHeight(*_in.height);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _ring = _in.selected ? 1 : 0;
  _build();
  _ringView = new CardRing(&_ring, this);
  connect(&_ringAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _ring = v.toReal();
    _ringView->update();
  });
}

bool PlaceCard::pictureSettled() const {
  const auto* pane = dynamic_cast<const feed::BlockPane*>(_picture);
  const auto* photo = pane ? dynamic_cast<const rich::WebImage*>(pane->block()) : nullptr;
  if (!photo) return true;
  if (photo->phase() == rich::WebImagePhase::loading) return false;
  if (photo->phase() != rich::WebImagePhase::shown || photo->decodeFailed() || !photo->shown().isNull()) return true;
  photo->requestDecode(devicePixelRatioF());
  return false;
}

void PlaceCard::_build() {
  const AppTokens& t = AppTokens::of(parentWidget());
  const rich::RichPlace& p = _in.place;
  if (p.photo) {
    // A web picture: the site's consent plate until the user allows it.
    rich::WebImageOptions o;
    o.compact = true;
    o.fit = rich::WebImageFit::cover;
    o.description = p.name;
    if (_in.horizontal) {
      o.width = kPhotoWidth;
      if (_in.height) o.height = *_in.height;
    } else {
      o.height = kPhotoHeight;
    }
    auto* pane = new feed::BlockPane(rich::WebImage::create(_env, *p.photo, o), this);
    pane->setObjectName(QStringLiteral("place-picture"));
    _picture = pane;
  } else if (_in.photoSlot) {
    auto* picture = new CardPicture(rich::kindIcon(p.kind), p.name, this);
    picture->setObjectName(QStringLiteral("place-picture"));
    _picture = picture;
  }
  _dot = new CardDot(_in.index + 1, CardLook().dot, this);
  _name = new KitLabel(p.name, nameStyle(), t.text, 2, this);
  _name->setObjectName(QStringLiteral("place-name"));
  _chips = new ChipRow(p, this);
  const QString address = placeAddressLine(p);
  if (!address.isEmpty()) {
    auto* label = new KitLabel(address, rich::richCaption(), t.text2, 1, this);
    label->setObjectName(QStringLiteral("place-address"));
    _rows.push_back({label, 3, -1});
  }
  if (auto when = placeWhenLine(p)) {
    auto* label = new KitLabel(*when, rich::richCaption(), t.text2, 1, this);
    label->setObjectName(QStringLiteral("place-when"));
    _rows.push_back({label, 0, -1});
  }
  if (p.note) {
    auto* label = new KitLabel(*p.note, rich::richCaption(), t.text2, 2, this);
    label->setObjectName(QStringLiteral("place-note"));
    _rows.push_back({label, 3, 0});
  }
  if (p.hasExtra()) _rows.push_back({new PlaceExtra(_env, p, _in.summaryLines, this), 0, 0});

  _actions = new QWidget(this);
  _actions->setObjectName(QStringLiteral("place-actions-row"));
  auto* row = new QHBoxLayout(_actions);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  const bool taxi = hasTaxiCard(p) && !_env.snapshot;
  const bool both = _in.onMap && _in.inMaps;
  if (_in.onMap) {
    auto* m = new MiniAction(QStringLiteral("На карте"), QStringLiteral("map-pin"), QStringLiteral("На карте"), _in.onMap, _actions);
    row->addWidget(m, 1);
    _onMap = m;
  }
  if (_in.inMaps) {
    auto* m = both ? new MiniAction(QString(), QStringLiteral("navigation"), QStringLiteral("Открыть в картах"), _in.inMaps, _actions)
                   : new MiniAction(QStringLiteral("В картах"), QStringLiteral("navigation"), QStringLiteral("В картах"), _in.inMaps, _actions);
    row->addWidget(m, both ? 0 : 1);
    _inMaps = m;
  }
  if (taxi) {
    QPointer<PlaceCard> self(this);
    const rich::RichPlace place = p;
    const feed::RichBlockContext env = _env;
    auto show = [self, place, env] {
      if (self) platform::outliving([&] { return showTaxiCard(self, env, place); });
    };
    const bool alone = !_in.onMap && !_in.inMaps;
    auto* m = new MiniAction(alone ? QStringLiteral("Таксисту") : QString(), QStringLiteral("car-taxi-front"),
                             QStringLiteral("Показать таксисту"), show, _actions);
    m->setObjectName(QStringLiteral("place-taxi"));
    row->addWidget(m, alone ? 1 : 0);
    _taxi = m;
  }
  row->addStretch(0);
  if (p.url) {
    const QString url = *p.url;
    const auto open = _env.openLink;
    auto* site = new rich::RichIconButton(QStringLiteral("external-link"), QStringLiteral("Сайт"),
                                          [open, url] { if (open) open(url); }, 30, {}, _actions);
    site->setObjectName(QStringLiteral("place-site"));
    row->addWidget(site);
    site->setSemanticLabel(QStringLiteral("Сайт: ") + p.name);
  }
  // A reader hears whose button it is: the cards repeat the same actions.
  for (QWidget* w : {_onMap, _inMaps, _taxi})
    if (auto* m = static_cast<MiniAction*>(w)) m->setSemanticLabel(m->toolTip() + QStringLiteral(": ") + p.name);
  if (_in.selected || onTap) setCursor(Qt::PointingHandCursor);
}

int PlaceCard::_lay(int width, int height, bool apply) const {
  const CardLook look;
  const bool side = _in.horizontal && _picture;
  int top = 0, left = 0;
  if (_picture) {
    if (side) {
      if (apply) _picture->setGeometry(0, 0, kPhotoWidth, height);
      left = kPhotoWidth;
    } else {
      if (apply) _picture->setGeometry(0, 0, width, kPhotoHeight);
      top = kPhotoHeight;
    }
  }
  // 1 of border each side inside the padding.
  const int x = left + 1 + look.padLeft;
  const int a = std::max(width - left - 20, 60);
  const int l = lineHeight();
  const int r = std::max(l, 14);
  int y = top + look.padTop;
  const int nameH = std::max(23, _name->heightForWidth(a - 30));
  if (apply) {
    _dot->move(x, y);
    _name->setGeometry(x + look.dot + look.dotGap, y, a - 30, nameH);
  }
  y += nameH + 4;
  const int chipsH = static_cast<ChipRow*>(_chips)->heightFor(a);
  if (apply) _chips->setGeometry(x, y, a, chipsH);
  y += chipsH;
  for (const Row& row : _rows) {
    y += row.gap;
    const int h = row.fixed == -1 ? l : row.widget->heightForWidth(a);
    if (apply) row.widget->setGeometry(x, y, a, h);
    y += h;
  }
  const int actions = std::max(_in.place.url || _in.urlRow ? 48 : 0, r + 12);
  const int natural = y + 4 + actions + look.padBottom;
  const int bottom = std::max(natural, height);
  if (apply) _actions->setGeometry(x, bottom - look.padBottom - actions, a, actions);
  if (side) return std::max(natural - top, height);
  return natural;
}

int PlaceCard::heightForWidth(int width) const { return _lay(width, 0, false); }

QSize PlaceCard::sizeHint() const {
  const int w = _in.width > 0 ? _in.width : 300;
  return {w, _in.height.value_or(heightForWidth(w))};
}

void PlaceCard::resizeEvent(QResizeEvent*) {
  _lay(width(), height(), true);
  // The content is clipped to the frame.
  QPainterPath frame;
  frame.addRoundedRect(QRectF(rect()), CardLook().radius, CardLook().radius);
  setMask(QRegion(frame.toFillPolygon().toPolygon()));
  _ringView->setGeometry(rect());
  _ringView->raise();
}

void PlaceCard::setSelected(bool selected) {
  if (_in.selected == selected) return;
  _in.selected = selected;
  const auto ms = AppMotion::d(this, std::chrono::milliseconds(200));
  _ringAnim.stop();
  if (ms.count() == 0) {
    _ring = selected ? 1 : 0;
    _ringView->update();
    return;
  }
  _ringAnim.setStartValue(_ring);
  _ringAnim.setEndValue(selected ? 1.0 : 0.0);
  _ringAnim.setDuration(int(ms.count()));
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.2, 0), QPointF(0, 1), QPointF(1, 1));
  _ringAnim.setEasingCurve(curve);
  _ringAnim.start();
}

void PlaceCard::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  drawRoundedBox(p, QRectF(rect()), 0.5, CardLook().radius, QPen(t.divider, 1), t.card);
}

void PlaceCard::mouseReleaseEvent(QMouseEvent* event) {
  if (onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    event->accept();
    onTap();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace places

// ---- The carousel ----------------------------------------------------------------------------

namespace places {

namespace {

// Heights by key, newest last; at most 64.
struct HeightCache {
  std::list<std::pair<QString, int>> order;
  std::map<QString, std::list<std::pair<QString, int>>::iterator> index;
};

HeightCache& heightCache() {
  static HeightCache cache;
  return cache;
}

// The list's full places as JSON text, made once per list contents.
QString listKey(const std::vector<rich::RichPlace>& places) {
  Json list = Json::array();
  for (const rich::RichPlace& p : places) list.push_back(p.toFullJson());
  return QString::fromStdString(list.dump());
}

}  // namespace

int PlaceCarousel::widthIn(const QWidget* context, bool anyExtra) {
  if (!::isNarrow(context)) return anyExtra ? 320 : 280;
  const QWidget* window = context ? context->window() : nullptr;
  const double w = window ? window->width() : 0;
  return anyExtra ? int(std::clamp(w * 0.8, 220.0, 310.0)) : int(std::clamp(w * 0.66, 220.0, 270.0));
}

int PlaceCarousel::heightFor(const QWidget*, const std::vector<rich::RichPlace>& places, int width,
                             const feed::RichBlockContext* env) {
  const QString key = QString::number(14 * AppTextScale::instance().effective(), 'f', 2) + u'|' +
                      QString::number(width, 'f', 1) + QStringLiteral("|false|") +
                      QString::number(PlaceExtra::watchState(env)) + u'|' + listKey(places);
  HeightCache& cache = heightCache();
  if (auto it = cache.index.find(key); it != cache.index.end()) {
    cache.order.splice(cache.order.end(), cache.order, it->second);
    return it->second->second;
  }
  bool urlRow = false, photo = false;
  for (const rich::RichPlace& p : places) {
    urlRow = urlRow || p.url.has_value();
    photo = photo || p.photo.has_value();
  }
  int h = 0;
  for (const rich::RichPlace& p : places) h = std::max(h, PlaceCard::bodyHeight(p, env, width, 3, urlRow));
  if (photo) h += PlaceCard::kPhotoHeight;
  cache.order.emplace_back(key, h);
  cache.index[key] = std::prev(cache.order.end());
  while (cache.order.size() > 64) {
    cache.index.erase(cache.order.front().first);
    cache.order.pop_front();
  }
  return h;
}

int PlaceCarousel::cacheSize() { return int(heightCache().order.size()); }

void PlaceCarousel::clearCache() {
  heightCache().order.clear();
  heightCache().index.clear();
}

PlaceCarousel::PlaceCarousel(feed::RichBlockContext env, CarouselInput input, QWidget* parent)
    : QScrollArea(parent), _env(std::move(env)), _in(std::move(input)) {
  setObjectName(QStringLiteral("places-carousel"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(false);
  viewport()->setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(&_scroll, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { horizontalScrollBar()->setValue(v.toInt()); });
  _build();
}

void PlaceCarousel::setInput(CarouselInput input) {
  const bool same = input.places.size() == _in.places.size() && input.mapped == _in.mapped &&
                    bool(input.select) == bool(_in.select) && listKey(input.places) == listKey(_in.places);
  const std::optional<int> selected = input.selected;
  _in = std::move(input);
  if (!same) {
    _build();
    return;
  }
  for (int i = 0; i < int(_cards.size()); ++i) _cards[std::size_t(i)]->setSelected(selected == i);
}

void PlaceCarousel::_build() {
  const int offset = horizontalScrollBar()->value();
  delete takeWidget();
  _cards.clear();
  bool extra = false, urlRow = false;
  for (const rich::RichPlace& p : _in.places) {
    extra = extra || p.hasExtra();
    urlRow = urlRow || p.url.has_value();
  }
  _width = widthIn(this, extra);
  _height = heightFor(this, _in.places, _width, &_env);
  _strip = new QWidget();
  const int n = int(_in.places.size());
  _strip->resize(kPad * 2 + n * _width + std::max(0, n - 1) * kGap, _height + 8);
  for (int i = 0; i < n; ++i) {
    const bool mapped = _in.mapped.count(i) > 0;
    PlaceCardInput in;
    in.index = i;
    in.place = _in.places[std::size_t(i)];
    in.width = _width;
    in.height = _height;
    in.photoSlot = _in.anyPhoto;
    in.selected = _in.selected == i;
    if (mapped && _in.onMap) in.onMap = [f = _in.onMap, i] { f(i); };
    if (mapped && _in.inMaps) in.inMaps = [f = _in.inMaps, i] { f(i); };
    in.urlRow = urlRow;
    auto* card = new PlaceCard(_env, std::move(in), _strip);
    if (mapped && _in.select) {
      card->onTap = [f = _in.select, i] { f(i); };
      card->setCursor(Qt::PointingHandCursor);
    }
    card->move(kPad + i * (_width + kGap), 4);
    _cards.push_back(card);
  }
  setWidget(_strip);
  // setWidget turns the strip's background on: the card shows through it.
  _strip->setAutoFillBackground(false);
  setFixedHeight(_height + 8);
  horizontalScrollBar()->setValue(offset);
}

PlaceCard* PlaceCarousel::card(int index) const {
  return index >= 0 && index < int(_cards.size()) ? _cards[std::size_t(index)] : nullptr;
}

void PlaceCarousel::wheelEvent(QWheelEvent* event) {
  if (event->angleDelta().x() == 0) {
    event->ignore();
    return;
  }
  QScrollArea::wheelEvent(event);
}

int PlaceCarousel::offset() const { return horizontalScrollBar()->value(); }
int PlaceCarousel::maxOffset() const { return horizontalScrollBar()->maximum(); }

void PlaceCarousel::bring(int index, int ms) {
  if (_width <= 0) return;
  const int target = std::clamp(index * (_width + kGap) - kPad, 0, maxOffset());
  if (std::abs(offset() - target) < 1) return;
  _scroll.stop();
  if (ms <= 0) {
    horizontalScrollBar()->setValue(target);
    return;
  }
  _scroll.setStartValue(offset());
  _scroll.setEndValue(target);
  _scroll.setDuration(ms);
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.32, 0.72), QPointF(0, 1), QPointF(1, 1));
  _scroll.setEasingCurve(curve);
  _scroll.start();
}

}  // namespace places
