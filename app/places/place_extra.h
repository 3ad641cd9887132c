#pragma once

// The lower half of a place card for places with details: the rating and
// score lines, hotel stars and night price, stay times, tag, deal and
// amenity pills, what reviewers write, and the actions (book, watch the
// price, the place's links). Its height is measured from the texts ahead of
// layout, so a carousel can give its cards one common height.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <QSet>
#include <set>

#include "reply/places_block.h"
#include "reply/reply_body.h"

class AppButton;

namespace places {

// 12345 as "12 345" (U+202F between groups), "-" before a negative one.
QString groupDigits(qint64 n);
// The number with `decimals` decimals and a decimal comma.
QString placeNum(double value, int decimals = 1);
QString reviewsText(qint64 n);
QString starsText(int n);
QString ratingLine(const rich::RichPlace& place);
QString scoresLine(const rich::RichPlace& place);
QString stayLine(const rich::RichPlace& place);
QString nightLine(const QString& price);
QString watchPriceText(const rich::RichPlace& place);

enum class PillKind { tag, deal, amenity };

// A wrapping row of pills: 22 high, 6 apart, rows 4 apart.
class PillRow : public QWidget {
 public:
  static constexpr int kHeight = 22, kGap = 6, kRowGap = 4;
  PillRow(QStringList texts, PillKind kind, QWidget* parent = nullptr);
  // The height of the pills at `width` (their top gap left out); 0 for none.
  static int heightOf(const QStringList& texts, PillKind kind, qreal width);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return heightOf(_texts, _kind, width); }
  QSize sizeHint() const override { return {200, heightForWidth(200)}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  static qreal pillWidth(const QString& text, PillKind kind, qreal width);
  QStringList _texts;
  PillKind _kind;
};

class PlaceExtra : public QWidget {
 public:
  // The price watches on their way, and those of replies without a server
  // copy ("message|name"); the sent ones are kept in the chat's block states.
  static std::set<QString>& watched();
  // The names of the hotels of the reply whose price watch was sent.
  static QSet<QString> sentIn(const feed::RichBlockContext& env);

  PlaceExtra(feed::RichBlockContext env, rich::RichPlace place, int summaryLines, QWidget* parent = nullptr);

  // The height of the details for a text width; 0 when the place has none.
  static int height(const feed::RichBlockContext* env, const rich::RichPlace& place, int summaryLines, qreal width);
  static bool hasActions(const feed::RichBlockContext& env, const rich::RichPlace& place);
  static bool hasWatch(const feed::RichBlockContext& env, const rich::RichPlace& place);
  static bool hasBooking(const rich::RichPlace& place);
  // The price watch can show in this context at all: -1 without one.
  static int watchState(const feed::RichBlockContext* env);
  static QString keyOf(const feed::RichBlockContext& env, const rich::RichPlace& place);

  QWidget* bookButton() const { return _book; }
  AppButton* watchButton() const { return _watch; }
  const QString& starsLabel() const { return _starsLabel; }

  // Opens the one booking link, or asks which through the menu sheet.
  QCoro::Task<> book();
  // Sends the price watch request once; failed sends offer it again.
  QCoro::Task<> watch();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {260, heightForWidth(260)}; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Row {
    QWidget* widget;
    int gap;
    int fixed;  // 0: the widget's height for the width
  };
  void _build();
  void _rebuildWatch();
  void _statesChanged();
  int _lay(int width, bool apply) const;

  feed::RichBlockContext _env;
  rich::RichPlace _place;
  int _summaryLines;
  std::vector<Row> _rows;
  QWidget* _book = nullptr;
  AppButton* _watch = nullptr;
  QString _starsLabel;
};

}  // namespace places
