#include "reply_cards/event_card.h"

#include <QEasingCurve>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include "reply_cards/card_parts.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"

namespace reply_cards {

namespace {

const char* const kGenitive[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                 "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
const char* const kMonthTile[] = {"ЯНВ", "ФЕВ", "МАР", "АПР", "МАЯ", "ИЮН", "ИЮЛ", "АВГ", "СЕН", "ОКТ", "НОЯ", "ДЕК"};
const char* const kWeekday[] = {"понедельник", "вторник", "среда", "четверг", "пятница", "суббота", "воскресенье"};
const char* const kWeekdayShort[] = {"пн", "вт", "ср", "чт", "пт", "сб", "вс"};

QString u8(const char* s) { return QString::fromUtf8(s); }

// The map hosts of the location row.
constexpr const char* kAmapHost = "www.amap.com";
constexpr const char* kYandexMapsHost = "yandex.ru";
constexpr const char* kGoogleHost = "www.google.com";

int remindMinutes(const EventBlock& b) { return b.remind.value_or(15); }

// A style at the text scale in force, as the reply round the card is.
TextStyle shown(const TextStyle& style) { return AppTextScale::apply(style, AppTextScale::instance().effective()); }

feed::BlockPtr text(const QString& s, const TextStyle& style, const QColor& color, int maxLines = 0) {
  return std::make_shared<feed::TextBlock>(s, shown(style), color, maxLines);
}

feed::BlockPtr keyed(feed::BlockPtr child, const QString& key) {
  return std::make_shared<feed::PressBlock>(std::move(child), key, QString(), nullptr, 0);
}

// The description: three lines, and a toggle to all of them when it needs more.
// The height change animates, unless motion is reduced.
class Collapsible : public feed::WrapperBlock {
 public:
  Collapsible(const core::Clock& clock, QString text, TextStyle style, QColor color, TextStyle toggleStyle,
              QColor toggleColor)
      : _clock(clock), _text(std::move(text)), _style(shown(style)), _toggleStyle(shown(toggleStyle)), _color(color),
        _toggleColor(toggleColor), _probe(std::make_shared<feed::TextBlock>(_text, _style, _color, kLines)) {}
  bool expanded() const { return _expanded; }
  void toggle() {
    _expanded = !_expanded;
    _shown.reset();
    if (!_reduced && !lastSize().isEmpty()) {
      _from = lastSize().height();
      _start = _clock.monotonicMs();
      if (!_tick) {
        _tick = std::make_unique<QTimer>();
        _tick->setInterval(16);
        QObject::connect(_tick.get(), &QTimer::timeout, [this] { markDirty(true); });
      }
      _tick->start();
    }
    markDirty(true);
  }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    _reduced = env.reducedMotion;
    if (_from < 0) return feed::WrapperBlock::paint(p, at, env);
    p.save();
    p.setClipRect(QRectF(at, lastSize()), Qt::IntersectClip);
    feed::WrapperBlock::paint(p, at, env);
    p.restore();
  }

 protected:
  QSizeF layout(qreal width) override {
    _probe->size(width);
    const bool needs = _probe->cut();
    if (!_shown || needs != _needs) {
      _needs = needs;
      auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 4);
      column->add(_expanded && needs ? std::make_shared<feed::TextBlock>(_text, _style, _color)
                                     : std::make_shared<feed::TextBlock>(_text, _style, _color, kLines));
      if (needs) {
        PillLook link;
        link.text = _toggleColor;
        link.padding = QMarginsF(0, 2, 0, 2);
        std::weak_ptr<feed::Block> weak = weak_from_this();
        column->add(pillBlock({}, _expanded ? QStringLiteral("Свернуть") : QStringLiteral("Ещё"), _toggleStyle, link,
                              QStringLiteral("event-desc-toggle"), [weak, this] {
                                if (!weak.expired()) toggle();
                              }));
      }
      _shown = column;
      adopt(*_shown);
    }
    QSizeF size = _shown->size(width);
    if (_from >= 0) {
      const qreal t = qreal(_clock.monotonicMs() - _start) / EventBlockView::kResizeMs;
      if (t >= 1) {
        _from = -1;
        if (_tick) _tick->stop();
      } else {
        static const QEasingCurve standard = [] {
          QEasingCurve c(QEasingCurve::BezierSpline);
          c.addCubicBezierSegment(QPointF(0.2, 0), QPointF(0, 1), QPointF(1, 1));
          return c;
        }();
        size.setHeight(_from + (size.height() - _from) * standard.valueForProgress(std::max<qreal>(0, t)));
      }
    }
    return size;
  }
  feed::Block* inner() const override { return _shown.get(); }

 private:
  static constexpr int kLines = 3;
  const core::Clock& _clock;
  QString _text;
  TextStyle _style, _toggleStyle;
  QColor _color, _toggleColor;
  std::shared_ptr<feed::TextBlock> _probe;
  feed::BlockPtr _shown;
  bool _expanded = false, _needs = false;
  mutable bool _reduced = false;  // as at the last paint
  qreal _from = -1;               // the height the change started from; -1: none running
  qint64 _start = 0;
  std::unique_ptr<QTimer> _tick;
};

}  // namespace

QString mapSearchUrl(const QString& location) {
  const QString q = formComponent(location);
  bool cjk = false, cyrillic = false;
  for (const QChar c : location) {
    cjk = cjk || (c.unicode() >= 0x3400 && c.unicode() <= 0x9fff);
    cyrillic = cyrillic || (c.unicode() >= 0x400 && c.unicode() <= 0x4ff);
  }
  if (cjk) return QStringLiteral("https://%1/search?keyword=").arg(QLatin1String(kAmapHost)) + q;
  if (cyrillic) return QStringLiteral("https://%1/maps/?text=").arg(QLatin1String(kYandexMapsHost)) + q;
  return QStringLiteral("https://%1/maps/search/?api=1&query=").arg(QLatin1String(kGoogleHost)) + q;
}

IcsEvent eventIcs(const EventBlock& b) {
  IcsEvent e;
  e.title = b.title;
  if (b.allDay) {
    e.start = dayKey(b.start.wall());
    if (b.end) e.end = dayKey(b.end->wall()).addDays(1);
    e.allDay = true;
  } else {
    e.start = b.start.time;
    if (b.end) e.end = b.end->time;
  }
  e.location = b.location;
  QStringList parts;
  if (b.description) parts << *b.description;
  if (b.online) parts << QStringLiteral("Подключиться: ") + *b.online;
  if (!parts.isEmpty()) e.description = parts.join(QStringLiteral("\n\n"));
  e.url = b.url ? b.url : b.online;
  e.remind = b.remind;
  return e;
}

QString eventWhenText(const EventBlock& b) {
  const QDateTime w = b.start.wall();
  QString s = QString::number(w.date().day()) + u' ' + u8(kGenitive[w.date().month() - 1]) + u' ' +
              QString::number(w.date().year());
  if (b.allDay) return s + QStringLiteral(", весь день");
  s += QStringLiteral(", ") + hourMinute(w);
  if (const auto utc = b.utcLabel()) s += u' ' + *utc;
  return s;
}

QString eventAddText(const EventBlock& b) {
  QString s = QStringLiteral("Добавь в мой календарь: «") + b.title + QStringLiteral("», ") + eventWhenText(b);
  if (b.location) s += QStringLiteral(", ") + *b.location;
  return s;
}

QString eventRemindText(const EventBlock& b) {
  return QStringLiteral("Напомни мне о «") + b.title + QStringLiteral("» за ") + QString::number(remindMinutes(b)) +
         QStringLiteral(" минут до начала (") + eventWhenText(b) + u')';
}

QString eventDateLine(const EventBlock& b, const QDateTime& now) {
  const QDateTime w = b.start.wall();
  QString s = u8(kWeekday[w.date().dayOfWeek() - 1]) + QStringLiteral(", ") + QString::number(w.date().day()) + u' ' +
              u8(kGenitive[w.date().month() - 1]);
  if (w.date().year() != now.toLocalTime().date().year()) s += u' ' + QString::number(w.date().year());
  return s;
}

namespace {

// The date tile: month, day and weekday, dimmed when the event is past.
feed::BlockPtr dateTile(const EventBlock& b, bool past, const AppTokens& t) {
  const QDateTime w = b.start.wall();
  auto tileColumn = std::make_shared<feed::ColumnBlock>(feed::Cross::centre, 0);
  TextStyle month = AppText::weight(AppText::caption(), 700);
  month.letterSpacing = 0.6;
  tileColumn->add(text(u8(kMonthTile[w.date().month() - 1]), month, past ? t.text3 : t.accentText, 1));
  TextStyle dayStyle = AppText::tnum(AppText::weight(AppText::title(), 700));
  dayStyle.size = 28;
  dayStyle.height = 1.15;
  tileColumn->add(text(QString::number(w.date().day()), dayStyle, past ? t.text2 : t.text, 1));
  tileColumn->add(text(u8(kWeekdayShort[w.date().dayOfWeek() - 1]), AppText::caption(), t.text2, 1));
  feed::BoxBlock::Look tileLook;
  tileLook.padding = QMarginsF(8, 8, 8, 8);
  tileLook.fill = past ? t.inset() : t.accentTint;
  tileLook.radius = 12;
  tileLook.minHeight = 64;
  auto tileBox = std::make_shared<feed::BoxBlock>(tileColumn, tileLook);
  return keyed(std::make_shared<feed::BoxBlock>(tileBox, feed::BoxBlock::Look{QMarginsF(), 64}), QStringLiteral("event-tile"));
}

}  // namespace

EventBlockView::EventBlockView(feed::RichBlockContext env, std::shared_ptr<const EventBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {
  const EventBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const QDateTime now = _env.clock->now();
  _relative = relativeLabel(b, now);
  const EventWhen when = relativeWhen(b, now);
  const bool past = _past = when == EventWhen::past;
  const QString dateLine = eventDateLine(b, now);
  QStringList summary = {b.title, dateLine, timeLine(b)};
  if (auto z = b.zoneLabel()) summary << *z;
  if (auto v = viewerTime(b)) summary << *v;
  summary << _relative;
  if (b.location) summary << QStringLiteral("место ") + *b.location;
  _summary = summary.join(QStringLiteral(", "));

  auto tile = dateTile(b, past, t);

  // Title, date, time, the viewer's line and the pill.
  auto head = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 2);
  head->add(keyed(text(b.title, AppText::title(), past ? t.text2 : t.text, 3), QStringLiteral("event-title")));
  head->add(text(dateLine, AppText::caption(), t.text3, 1));
  QString zoneAfter;
  if (auto utc = b.utcLabel()) zoneAfter = QStringLiteral(" · ") + *utc;
  else if (b.tz) zoneAfter = QStringLiteral(" · ") + *b.tz;
  auto timeText = std::make_shared<feed::TextBlock>(timeLine(b) + zoneAfter,
                                                    shown(AppText::tnum(AppText::weight(AppText::desktop().body, 600))), t.text);
  timeText->setRuns({{int(timeLine(b).size()), int(zoneAfter.size()), t.text2, false}});
  head->add(keyed(timeText, QStringLiteral("event-time")));
  const auto viewer = viewerTime(b);
  if (viewer || (b.utcLabel() && b.tz)) {
    QStringList you;
    if (b.utcLabel() && b.tz) you << *b.tz;
    if (viewer) you << *viewer;
    head->add(keyed(text(you.join(QStringLiteral(" · ")), AppText::tnum(AppText::caption()), t.text2), QStringLiteral("event-you")));
  }
  PillLook pill;
  pill.radius = 999;
  pill.padding = QMarginsF(10, 3, 10, 3);
  if (past) pill.fill = t.inset(), pill.text = t.text3;
  else if (when == EventWhen::now)
    pill.fill = t.greenTint, pill.text = t.green;
  else if (when == EventWhen::today || when == EventWhen::tomorrow)
    pill.fill = t.amberTint, pill.text = t.amber;
  else pill.fill = t.inset(), pill.text = t.text2;
  pill.radius = 11;
  head->add(keyed(pillBlock({}, _relative, shown(AppText::weight(AppText::caption(), 600)), pill), QStringLiteral("event-rel")), 8);

  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 12);
  column->add(rowBlock({tile, head}, 14));

  const auto open = [env = _env](QString link) {
    return [env, link] {
      if (env.openLink) env.openLink(link);
    };
  };
  const auto act = [this](const char* key, std::function<void()> fn) {
    _actions[QLatin1String(key)] = fn;
    return fn;
  };
  const TextStyle body = AppText::desktop().body;
  if (b.online) {
    PillLook primary;
    primary.fill = t.ink;
    primary.text = t.onInk;
    column->add(rowBlock({pillBlock(QStringLiteral("video"), QStringLiteral("Подключиться"), shown(AppText::label()), primary,
                                    QStringLiteral("event-join"), act("event-join", open(*b.online))),
                          text(QUrl(*b.online).host(), AppText::caption(), t.text3, 1)},
                         10));
  }
  const auto line = [&](const char* icon, feed::BlockPtr content, const QString& key, std::function<void()> press) {
    auto row = rowBlock({iconBlock(u8(icon), 18, t.text3), std::move(content)}, 12);
    if (press) return feed::BlockPtr(std::make_shared<feed::PressBlock>(row, key, QString(), [press](QPoint, QRect) { press(); }, 8));
    return keyed(row, key);
  };
  if (b.location) column->add(line("map-pin", text(*b.location, body, t.accentText, 3), QStringLiteral("event-place"), open(mapSearchUrl(*b.location))), 10);
  if (!b.attendees.isEmpty()) {
    auto chips = std::make_shared<feed::WrapBlock>(6, 6);
    PillLook chip;
    chip.fill = t.inset();
    chip.text = t.text;
    chip.radius = 11;
    chip.padding = QMarginsF(10, 3, 10, 3);
    // A name's chip is at most 220 pixels wide.
    feed::BoxBlock::Look narrow;
    narrow.maxWidth = 220;
    for (int i = 0; i < std::min<int>(5, b.attendees.size()); ++i)
      chips->add(std::make_shared<feed::BoxBlock>(pillBlock({}, b.attendees[i], shown(AppText::label()), chip), narrow));
    if (b.attendees.size() > 5) {
      chip.text = t.text3;
      chips->add(pillBlock({}, QStringLiteral("ещё %1").arg(b.attendees.size() - 5), shown(AppText::label()), chip));
    }
    column->add(line("users", chips, QStringLiteral("event-people"), {}), 10);
  }
  if (b.url) column->add(line("link", text(QUrl(*b.url).host(), body, t.accentText, 1), QStringLiteral("event-link"), open(*b.url)), 10);
  if (b.description)
    column->add(line("file-text",
                     std::make_shared<Collapsible>(*_env.clock, *b.description, body, t.text2, AppText::weight(AppText::label(), 600), t.accentText),
                     QStringLiteral("event-desc"), {}),
                10);

  auto buttons = std::make_shared<feed::WrapBlock>(8, 8);
  PillLook secondary;
  secondary.border = t.border;
  secondary.text = t.text;
  PillLook tonal;
  tonal.fill = t.accentTint;
  tonal.text = t.accentText;
  const feed::RichBlockContext& ctx = _env;
  const IcsEvent ics = eventIcs(b);

  buttons->add(pillBlock(QStringLiteral("download"), QStringLiteral("Скачать .ics"), shown(AppText::label()), secondary,
                         QStringLiteral("event-ics"), act("event-ics", [env = ctx, ics] { platform::quietly(saveIcs(env, ics)); })));
  buttons->add(pillBlock(QStringLiteral("calendar-plus"), QStringLiteral("Google Календарь"), shown(AppText::label()), secondary,
                         QStringLiteral("event-google"), act("event-google", open(googleCalendarUrl(ics)))));
  if (mayAsk()) {
    const auto send = [env = ctx](QString request) {
      return [env, request] {
        if (env.send) platform::quietly([](QCoro::Task<bool> t) -> QCoro::Task<> { co_await std::move(t); }(env.send(request)));
      };
    };
    buttons->add(pillBlock(QStringLiteral("calendar-days"), QStringLiteral("Добавить в мой календарь"), shown(AppText::label()), tonal,
                           QStringLiteral("event-add"), act("event-add", send(eventAddText(b)))));
    buttons->add(pillBlock(QStringLiteral("bell-ring"), QStringLiteral("Напомнить за %1 мин").arg(remindMinutes(b)),
                           shown(AppText::label()), tonal, QStringLiteral("event-remind"), act("event-remind", send(eventRemindText(b)))));
  }
  column->add(buttons, 14);
  _content = column;
  adopt(*_content);
}

bool EventBlockView::press(const QString& key) const {
  const auto it = _actions.find(key);
  if (it == _actions.end()) return false;
  it->second();
  return true;
}

bool EventBlockView::mayAsk() const { return bool(_env.send) && _env.last && !_env.live && !_env.snapshot; }

QSizeF EventBlockView::layout(qreal width) {
  return cardSize(width);
}

feed::BlockPtr buildEventBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<EventBlock>(QStringLiteral("event"), body, &EventBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<EventBlockView>(env, model);
}

}  // namespace reply_cards
