#include "places/place_extra.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QLinearGradient>
#include <QUrl>
#include <cmath>

#include "api/rich_state_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/server_words.h"
#include "platform/async.h"
#include "reply/rich_elements.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.places")

namespace places {

// ---- Texts ---------------------------------------------------------------------------------

QString groupDigits(qint64 n) {
  const bool negative = n < 0;
  // The magnitude as unsigned, so the smallest value does not overflow.
  quint64 m = negative ? quint64(0) - quint64(n) : quint64(n);
  const QString digits = QString::number(m);
  QString out;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += QChar(0x202F);
    out += digits[i];
  }
  return negative ? u'-' + out : out;
}

QString placeNum(double value, int decimals) {
  return QString::number(value, 'f', decimals).replace(u'.', u',');
}

QString reviewsText(qint64 n) {
  return groupDigits(n) + u' ' + ruPlural(n, QStringLiteral("отзыв"), QStringLiteral("отзыва"), QStringLiteral("отзывов"));
}

QString starsText(int n) {
  return QString::number(n) + u' ' + ruPlural(n, QStringLiteral("звезда"), QStringLiteral("звезды"), QStringLiteral("звёзд"));
}

QString ratingLine(const rich::RichPlace& p) {
  QStringList parts;
  if (p.rating) parts << placeNum(*p.rating);
  if (p.reviews) parts << reviewsText(*p.reviews);
  if (p.source) parts << *p.source;
  return parts.join(QStringLiteral(" · "));
}

QString scoresLine(const rich::RichPlace& p) {
  static const std::pair<const char*, const char*> labels[] = {
      {"taste", "Вкус"}, {"env", "Обстановка"}, {"service", "Сервис"}};
  QStringList parts;
  for (const auto& [key, label] : labels)
    for (const auto& [k, v] : p.scores)
      if (k == QLatin1String(key)) {
        parts << QString::fromUtf8(label) + u' ' + placeNum(v);
        break;
      }
  return parts.join(QStringLiteral(" · "));
}

QString stayLine(const rich::RichPlace& p) {
  QStringList parts;
  if (p.checkin) parts << QStringLiteral("Заезд ") + *p.checkin;
  if (p.checkout) parts << QStringLiteral("выезд ") + *p.checkout;
  // Check-out alone leads the line.
  if (!p.checkin && p.checkout) parts.front()[0] = u'В';
  return parts.join(QStringLiteral(" · "));
}

QString nightLine(const QString& price) {
  QString out = price;
  const QString lower = price.toLower();
  if (!lower.startsWith(serverwords::kPriceFrom) && !lower.startsWith(QLatin1String("from")))
    out.prepend(serverwords::kPriceFrom.toString());
  if (lower.contains(serverwords::kPerNight)) return out;
  if (!lower.contains(QStringLiteral("night")) && !lower.contains(u'/')) out += QStringLiteral(" / ночь");
  return out;
}

QString watchPriceText(const rich::RichPlace& p) {
  // Check-in and check-out are often hours ("14:00"), which are no dates to watch.
  static const QRegularExpression hour(QStringLiteral("^\\d{1,2}[:.]\\d{2}$"));
  const auto isDate = [](const std::optional<QString>& v) { return v && !hour.match(jsTrim(*v)).hasMatch(); };
  QString out = QStringLiteral("Следи за ценой отеля «") + p.name + u'»';
  if (isDate(p.checkin) && isDate(p.checkout)) out += QStringLiteral(" на ") + *p.checkin + QStringLiteral(" – ") + *p.checkout;
  out += QStringLiteral(" и сообщи, если станет");
  if (p.priceNight) {
    // "от 28 000 ₽" reads "ниже 28 000 ₽".
    static const QRegularExpression from(QStringLiteral("^(от|from)\\s+"), QRegularExpression::CaseInsensitiveOption);
    QString price = jsTrim(*p.priceNight);
    price.remove(from);
    out += QStringLiteral(" ниже ") + (price.isEmpty() ? *p.priceNight : price);
  } else {
    out += QStringLiteral(" ниже текущей");
  }
  return out;
}

// ---- Pills ---------------------------------------------------------------------------------

namespace {

struct PillLook {
  int pad = 8, icon = 13, iconGap = 4, radius = 11;
};

TextStyle pillStyle() { return rich::shownCaption(); }

// A star filled in its colour.
class StarIcon : public QWidget {
 public:
  StarIcon(QColor color, QWidget* parent) : QWidget(parent), _color(std::move(color)) { setFixedSize(13, 13); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(width() / 24.0, height() / 24.0);
    p.setPen(QPen(_color, 1.75, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(_color);
    p.drawPath(LucideIcon::pathOf(QStringLiteral("star")));
  }

 private:
  QColor _color;
};

int lineOf(qreal width) {
  return std::max(14, int(std::ceil(layText(QStringLiteral("Ag"), rich::shownCaption(), std::max<qreal>(width, 1), 1).size.height())));
}

// The rows of pills of these widths placed greedily into `width`.
std::vector<std::vector<std::pair<int, qreal>>> pillRows(const std::vector<qreal>& widths, qreal width) {
  std::vector<std::vector<std::pair<int, qreal>>> rows;
  qreal x = 0;
  for (int i = 0; i < int(widths.size()); ++i) {
    const qreal w = widths[std::size_t(i)];
    if (rows.empty() || (x > 0 && x + PillRow::kGap + w > width)) {
      rows.emplace_back();
      x = 0;
    } else if (x > 0) {
      x += PillRow::kGap;
    }
    rows.back().push_back({i, x});
    x += w;
  }
  return rows;
}

}  // namespace

PillRow::PillRow(QStringList texts, PillKind kind, QWidget* parent) : QWidget(parent), _texts(std::move(texts)), _kind(kind) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(_texts.join(QStringLiteral(", ")));
}

qreal PillRow::pillWidth(const QString& text, PillKind kind, qreal width) {
  qreal w = textWidth(text, pillStyle()) + 16 + (kind == PillKind::tag ? 0 : 18) + 2;
  return std::min(w, width);
}

int PillRow::heightOf(const QStringList& texts, PillKind kind, qreal width) {
  if (texts.isEmpty()) return 0;
  std::vector<qreal> widths;
  for (const QString& t : texts) widths.push_back(pillWidth(t, kind, width));
  const int rows = int(pillRows(widths, width).size());
  return rows * kHeight + (rows - 1) * kRowGap;
}

void PillRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppTokens& t = AppTokens::of(this);
  const PillLook look;
  std::vector<qreal> widths;
  for (const QString& text : _texts) widths.push_back(pillWidth(text, _kind, width()));
  const auto rows = pillRows(widths, width());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const qreal y = qreal(r) * (kHeight + kRowGap);
    for (const auto& [i, x] : rows[r]) {
      const QRectF box(x, y, widths[std::size_t(i)], kHeight);
      QColor fg = t.text2;
      if (_kind == PillKind::tag) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.inset());  // sunken on the card in both themes
        p.drawRoundedRect(box, look.radius, look.radius);
      } else if (_kind == PillKind::deal) {
        QColor fill = t.accent;
        fill.setAlphaF(0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, look.radius, look.radius);
        fg = t.accent;
      } else {
        p.setPen(QPen(t.border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), look.radius, look.radius);
      }
      qreal textX = box.left() + look.pad;
      if (_kind != PillKind::tag) {
        const QRectF icon(textX, box.center().y() - look.icon / 2.0, look.icon, look.icon);
        p.save();
        p.setPen(QPen(fg, 1.75 * look.icon / 24, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.translate(icon.topLeft());
        p.scale(look.icon / 24.0, look.icon / 24.0);
        p.setPen(QPen(fg, 1.75, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(LucideIcon::pathOf(_kind == PillKind::deal ? QStringLiteral("ticket") : QStringLiteral("check")));
        p.restore();
        textX += look.icon + look.iconGap;
      }
      drawLine(p, _texts[i], pillStyle(), QRectF(textX, box.top(), box.right() - look.pad - textX, kHeight),
               Qt::AlignLeft, fg);
    }
  }
}

// ---- The details part ----------------------------------------------------------------------

std::set<QString>& PlaceExtra::watched() {
  static std::set<QString> keys;
  return keys;
}

namespace {

const QString kWatchBlock = QStringLiteral("place-watch");

// The chat's block states, which keep the sent watches of a reply on the server.
RichStateApi* watchStates(const feed::RichBlockContext& env) {
  if (!env.api || !env.threadId || env.threadId->isEmpty() || !env.messageId || env.messageId->isEmpty())
    return nullptr;
  return &RichStateApi::of(env.api);
}

}  // namespace

QString PlaceExtra::keyOf(const feed::RichBlockContext& env, const rich::RichPlace& place) {
  return env.messageId.value_or(env.turnId) + u'|' + place.name;
}

QSet<QString> PlaceExtra::sentIn(const feed::RichBlockContext& env) {
  QSet<QString> out;
  if (RichStateApi* states = watchStates(env))
    if (const auto state = states->peek(*env.threadId, *env.messageId, kWatchBlock))
      if (const Json* names = jsonFind(*state, "sent"); names && names->is_array())
        for (const Json& name : *names)
          if (name.is_string()) out.insert(jsonQString(name));
  // Those on their way, and a reply the server holds no state for.
  const QString prefix = env.messageId.value_or(env.turnId) + u'|';
  for (auto it = watched().lower_bound(prefix); it != watched().end() && it->startsWith(prefix); ++it)
    out.insert(it->mid(prefix.size()));
  return out;
}

bool PlaceExtra::hasWatch(const feed::RichBlockContext& env, const rich::RichPlace& place) {
  if (!place.isHotel()) return false;
  const QSet<QString> sent = sentIn(env);
  // A sent watch keeps its "Отправлено" after the reply stops being the last.
  if (sent.contains(place.name)) return true;
  if (!env.send || env.live) return false;
  if (env.last) return true;
  // A reply that is no longer the last because of its own watch request still
  // offers the watch on its other hotels.
  return !env.messageId.value_or(env.turnId).isEmpty() && !sent.isEmpty();
}

bool PlaceExtra::hasBooking(const rich::RichPlace& place) { return place.isHotel() && !place.booking.empty(); }

bool PlaceExtra::hasActions(const feed::RichBlockContext& env, const rich::RichPlace& place) {
  return hasBooking(place) || hasWatch(env, place) || !place.links.empty();
}

int PlaceExtra::watchState(const feed::RichBlockContext* env) {
  if (!env) return -1;
  return env->send && env->last && !env->live ? 1 : 0;
}

namespace {

// An end of the action strip fades into the card while buttons lie beyond
// it, so a button cut by the card's edge reads as "scroll for more".
class StripFade : public QWidget {
 public:
  static constexpr int kWidth = 28;
  StripFade(QScrollArea* strip, bool right) : QWidget(strip), _strip(strip), _right(right) {
    setObjectName(right ? QStringLiteral("place-actions-more") : QStringLiteral("place-actions-before"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QScrollBar* bar = strip->horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { sync(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { sync(); });
    strip->installEventFilter(this);
    sync();
  }
  void sync() {
    const QScrollBar* bar = _strip->horizontalScrollBar();
    setGeometry(_right ? _strip->width() - kWidth : 0, 0, kWidth, _strip->height());
    setVisible(_right ? bar->value() < bar->maximum() : bar->value() > bar->minimum());
    raise();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) sync();
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    const QColor card = AppTokens::of(this).card;
    QColor clear = card;
    clear.setAlpha(0);
    QLinearGradient fade(0, 0, width(), 0);
    fade.setColorAt(0, _right ? clear : card);
    fade.setColorAt(1, _right ? card : clear);
    QPainter(this).fillRect(rect(), fade);
  }

 private:
  QScrollArea* _strip;
  bool _right;
};

bool showsRating(const rich::RichPlace& p) { return p.rating && (p.reviews || p.source); }
bool showsHotel(const rich::RichPlace& p) { return p.isHotel() && (p.stars || p.priceNight); }
bool showsStay(const rich::RichPlace& p) { return p.checkin || p.checkout; }
QString summaryText(const rich::RichPlace& p) { return QStringLiteral("Что пишут: ") + *p.reviewSummary; }
TextStyle summaryStyle() {
  TextStyle s = rich::richCaption();
  s.italic = true;
  return s;
}

}  // namespace

int PlaceExtra::height(const feed::RichBlockContext* env, const rich::RichPlace& place, int summaryLines, qreal width) {
  if (!place.hasExtra()) return 0;
  const int l = lineOf(width);
  int h = 0;
  if (showsRating(place)) h += 3 + l;
  if (!place.scores.empty()) h += l + 6;
  if (showsHotel(place)) h += 6 + std::max(l, 16);
  if (showsStay(place)) h += l + 2;
  for (const QStringList* list : {&place.tags, &place.deals})
    if (!list->isEmpty())
      h += PillRow::kGap + PillRow::heightOf(*list, list == &place.deals ? PillKind::deal : PillKind::tag, width);
  if (place.reviewSummary)
    h += 6 + int(std::ceil(layText(summaryText(place), AppTextScale::apply(summaryStyle(), AppTextScale::instance().effective()),
                                   width, summaryLines).size.height()));
  if (!place.amenities.isEmpty()) h += PillRow::kGap + PillRow::heightOf(place.amenities, PillKind::amenity, width);
  if (env ? hasActions(*env, place) : !place.links.empty() || hasBooking(place)) h += 34;
  return h;
}

PlaceExtra::PlaceExtra(feed::RichBlockContext env, rich::RichPlace place, int summaryLines, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _place(std::move(place)), _summaryLines(summaryLines) {
  setObjectName(QStringLiteral("place-extra"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _build();
  if (RichStateApi* states = watchStates(_env)) {
    connect(states, &RichStateApi::changed, this, [this] { _statesChanged(); });
    platform::outliving([&] { return states->load(*_env.threadId); });
  }
}

// The chat's states came (or changed): a watch sent earlier may bring the
// action row this card was built without.
void PlaceExtra::_statesChanged() {
  if ((_watch != nullptr) == hasWatch(_env, _place)) {
    _rebuildWatch();
    return;
  }
  for (const Row& row : _rows) delete row.widget;
  _rows.clear();
  _book = nullptr;
  _watch = nullptr;
  _build();
  for (const Row& row : _rows) row.widget->show();
  updateGeometry();
  if (width() > 0) resize(width(), heightForWidth(width()));
}

void PlaceExtra::_build() {
  const AppTokens& t = AppTokens::of(parentWidget());
  const TextStyle caption = AppText::tnum(rich::richCaption());
  const int l = lineOf(200);
  auto iconed = [&](const QString& icon, QColor color, int gap, QWidget* label) {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(gap);
    if (icon == u"star") {
      h->addWidget(new StarIcon(color, row), 0, Qt::AlignVCenter);
    } else {
      auto* i = new LucideIcon(icon, 13, row);
      i->setColor(color);
      h->addWidget(i, 0, Qt::AlignVCenter);
    }
    label->setParent(row);
    h->addWidget(label, 1, Qt::AlignVCenter);
    return row;
  };
  const QColor ratingColor = t.amber;
  if (showsRating(_place))
    _rows.push_back({iconed(QStringLiteral("star"), ratingColor, 3, new KitLabel(ratingLine(_place), caption, t.text2, 1)), 3, -1});
  if (!_place.scores.empty()) _rows.push_back({new KitLabel(scoresLine(_place), caption, t.text2, 1, this), 6, -1});
  if (showsHotel(_place)) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("place-hotel"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(1);
    QStringList label;
    if (_place.stars) {
      for (int i = 0; i < *_place.stars; ++i) {
        h->addWidget(new StarIcon(ratingColor, row), 0, Qt::AlignVCenter);
      }
      label << starsText(*_place.stars);
    }
    if (_place.stars && _place.priceNight) h->addSpacing(6 - 1);
    if (_place.priceNight) {
      TextStyle night = AppText::tnum(rich::richLabel());
      night.weight = 600;
      h->addWidget(new KitLabel(nightLine(*_place.priceNight), night, t.text, 1, row), 1, Qt::AlignVCenter);
      label << nightLine(*_place.priceNight);
    } else {
      h->addStretch(1);
    }
    _starsLabel = label.join(QStringLiteral(", "));
    row->setAccessibleName(_starsLabel);
    _rows.push_back({row, 6, -2});
  }
  if (showsStay(_place)) _rows.push_back({new KitLabel(stayLine(_place), rich::richCaption(), t.text3, 1, this), 2, -1});
  if (!_place.tags.isEmpty()) _rows.push_back({new PillRow(_place.tags, PillKind::tag, this), PillRow::kGap, 0});
  if (!_place.deals.isEmpty()) _rows.push_back({new PillRow(_place.deals, PillKind::deal, this), PillRow::kGap, 0});
  if (_place.reviewSummary)
    _rows.push_back({new KitLabel(summaryText(_place), summaryStyle(), t.text2, _summaryLines, this), 6, 0});
  if (!_place.amenities.isEmpty())
    _rows.push_back({new PillRow(_place.amenities, PillKind::amenity, this), PillRow::kGap, 0});
  if (hasActions(_env, _place)) {
    // The buttons keep their widths; the strip scrolls sideways.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("place-actions"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("background: transparent"));
    auto* strip = new QWidget();
    auto* h = new QHBoxLayout(strip);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->setSizeConstraint(QLayout::SetFixedSize);
    QPointer<PlaceExtra> self(this);
    if (hasBooking(_place)) {
      auto* b = new AppButton(QStringLiteral("Забронировать"), [self] { if (self) platform::outliving([&] { return self->book(); }); },
                              AppButtonKind::primary, AppButtonSize::sm, strip);
      b->setIcon(QStringLiteral("external-link"));
      b->setObjectName(QStringLiteral("book"));
      h->addWidget(b);
      _book = b;
    }
    if (hasWatch(_env, _place)) {
      _watch = new AppButton(QString(), {}, AppButtonKind::tonal, AppButtonSize::sm, strip);
      _watch->setObjectName(QStringLiteral("watch-price"));
      h->addWidget(_watch);
      _rebuildWatch();
    }
    const auto open = _env.openLink;
    for (const rich::RichLink& link : _place.links) {
      const QString url = link.url;
      auto* b = new AppButton(link.label, [open, url] { if (open) open(url); }, AppButtonKind::tonal, AppButtonSize::sm, strip);
      b->setIcon(QStringLiteral("external-link"));
      h->addWidget(b);
    }
    scroll->setWidget(strip);
    new StripFade(scroll, false);
    new StripFade(scroll, true);
    _rows.push_back({scroll, 6, 28});
  }
  (void)l;
}

void PlaceExtra::_rebuildWatch() {
  if (!_watch) return;
  if (sentIn(_env).contains(_place.name)) {
    _watch->setLabel(QStringLiteral("Отправлено"));
    _watch->setIcon(QStringLiteral("check"));
    _watch->setOnPressed({});
  } else {
    QPointer<PlaceExtra> self(this);
    _watch->setLabel(QStringLiteral("Следить за ценой"));
    _watch->setIcon(QStringLiteral("bell"));
    _watch->setOnPressed([self] { if (self) platform::outliving([&] { return self->watch(); }); });
  }
}

QCoro::Task<> PlaceExtra::book() {
  QPointer<PlaceExtra> self(this);
  const auto open = _env.openLink;
  const std::vector<rich::RichLink> links = _place.booking;
  if (links.empty()) co_return;
  if (links.size() == 1) {
    if (open) open(links.front().url);
    co_return;
  }
  QList<MacMenuItem<QString>> items;
  for (const rich::RichLink& link : links) {
    QString host = QUrl(link.url).host();
    if (host.startsWith(QStringLiteral("www."))) host = host.mid(4);
    MacMenuItem<QString> item;
    item.label = link.label;
    item.value = link.url;
    item.trailing = host;
    items.append(item);
  }
  auto asking = showMenuSheet<QString>(this, std::move(items), QStringLiteral("Забронировать"));
  const std::optional<QString> picked = co_await std::move(asking);
  if (picked && open) open(*picked);
}

QCoro::Task<> PlaceExtra::watch() {
  QPointer<PlaceExtra> self(this);
  const feed::RichBlockContext env = _env;
  const QString name = _place.name;
  const auto send = env.send;
  const QString key = keyOf(env, _place);
  if (!send || sentIn(env).contains(name)) co_return;
  watched().insert(key);
  _rebuildWatch();
  bool sent = false;
  try {
    auto sending = send(watchPriceText(_place));
    sent = co_await std::move(sending);
  } catch (...) {
    logDropped(lcArea(), "price watch send");
  }
  if (sent)
    if (RichStateApi* states = watchStates(env)) {
      // Kept with the chat's other block states, so it outlives this run.
      QStringList names = sentIn(env).values();
      names.sort();
      Json list = Json::array();
      for (const QString& n : names) list.push_back(n.toStdString());
      auto keeping = states->change(*env.threadId, *env.messageId, kWatchBlock, Json{{"sent", list}});
      auto flushing = states->flush();
      co_await std::move(flushing);
      const bool kept = co_await std::move(keeping);
      if (kept) watched().erase(key);
    }
  if (sent) co_return;
  watched().erase(key);
  if (self) self->_rebuildWatch();
}

int PlaceExtra::_lay(int width, bool apply) const {
  const int l = lineOf(width);
  int y = 0;
  for (const Row& row : _rows) {
    y += row.gap;
    const int h = row.fixed == -1 ? l : row.fixed == -2 ? std::max(l, 16) : row.fixed > 0 ? row.fixed : row.widget->heightForWidth(width);
    if (apply) row.widget->setGeometry(0, y, width, h);
    y += h;
  }
  return y;
}

int PlaceExtra::heightForWidth(int width) const { return _lay(width, false); }

void PlaceExtra::resizeEvent(QResizeEvent*) { _lay(width(), true); }

}  // namespace places
