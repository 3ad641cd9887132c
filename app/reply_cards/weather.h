#pragma once

// The weather card of a reply: the current weather of one place and a short
// daily forecast, read from a "velmora-weather" fence body.

#include <QDate>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "reply/reply_body.h"
#include "reply_cards/card_parts.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace reply_cards {

struct WeatherNow {
  int t = 0;
  std::optional<int> feels, humidity;
  std::optional<QString> text, wind;
  QString icon;
};

struct WeatherDay {
  QString date;
  std::optional<int> min, max, rain;
  std::optional<QString> text;
  QString icon;
  // The date as read (yyyy-MM-dd or yyyyMMdd), or null.
  QDate day() const;
};

struct WeatherBlock {
  static constexpr int kMaxDays = 10;
  QString place;
  std::optional<WeatherNow> now;
  std::vector<WeatherDay> days;
  std::optional<QString> source, updated;

  // Null for text that is not JSON, or holds neither current weather nor a day.
  static std::optional<WeatherBlock> parse(const QString& body);
};

// The icon word of an "icon" value and a WMO "code" value.
QString weatherIconWord(const Json* icon, const Json* code);
// The line icon of an icon word.
QString weatherGlyph(const QString& word);
// "5°", or "—" for none.
QString degrees(std::optional<int> value);
// "обновлено 09:30" from an ISO time stamp; none without a time.
std::optional<QString> updatedText(const std::optional<QString>& updated);
// "Пн" … "Вс"; empty for an unreadable date.
QString weekdayOf(const QDate& day);
// What assistive technology reads for a day tile: "Пт 14: Ясно 12° / 4°, дождь 30%".
QString weatherDayLabel(const WeatherDay& day);

class WeatherBlockView : public CardBlock {
 public:
  static constexpr qreal kMaxWidth = 680;
  explicit WeatherBlockView(std::shared_ptr<const WeatherBlock> block);
  const WeatherBlock& block() const { return *_block; }
  // What assistive technology reads for the card.
  const QString& label() const { return _label; }
  QString plainText() const override { return _label; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  std::shared_ptr<const WeatherBlock> _block;
  QString _label;
};

feed::BlockPtr buildWeatherBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                 const QString& body);

}  // namespace reply_cards
