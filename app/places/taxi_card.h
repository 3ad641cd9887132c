#pragma once

// The card a traveller in China holds up to a taxi driver: the place's name
// and address in the local script in very large type, the request "please
// take me here" in Chinese and Russian, reading aloud and copying.

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "reply/places_block.h"
#include "reply/reply_body.h"
#include "ui/kit/pressable.h"

class KitLabel;
class QScrollArea;

namespace places {

struct TaxiTarget {
  QString name;
  std::optional<QString> address;
  QString copyText() const;
  QString spoken() const;
};

// The runs of Chinese script in a text joined by spaces; none without one.
std::optional<QString> cjkPart(const std::optional<QString>& text);
std::optional<TaxiTarget> taxiTargetOf(const rich::RichPlace& place);
bool hasTaxiCard(const rich::RichPlace& place);

// A button of the card: label and line icon, filled black when primary.
class TaxiButton : public Pressable {
 public:
  TaxiButton(QString label, QString icon, bool primary, std::function<void()> tap, QWidget* parent = nullptr);
  void set(QString label, QString icon);
  const QString& label() const { return _label; }
  const QString& icon() const { return _icon; }
  bool primary() const { return _primary; }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  QString _label, _icon;
  bool _primary;
};

class TaxiCardPage : public QWidget {
 public:
  TaxiCardPage(feed::RichBlockContext env, TaxiTarget target, QWidget* parent = nullptr);
  ~TaxiCardPage() override;
  // The largest size from `largest` down in steps of 2 whose text fits in
  // `width` within `limit` high and 4 lines; `smallest` when none does.
  static int fit(const QString& text, int weight, qreal lineHeight, qreal width, qreal limit, int largest, int smallest);
  const QString& tag() const { return _tag; }
  int nameSize() const { return _nameSize; }
  int phraseSize() const { return _phraseSize; }
  TaxiButton* speakButton() const { return _speak; }
  TaxiButton* copyButton() const { return _copy; }
  QScrollArea* scroller() const { return _scroll; }
  // How long the copy button reads "Скопировано".
  static constexpr int kCopiedMs = 1600;
  void speak();
  void copy();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void _fitTexts();
  void _speakChanged();

  feed::RichBlockContext _env;
  TaxiTarget _target;
  QString _tag;
  int _nameSize = 96, _addressSize = 34, _phraseSize = 36;
  int _copies = 0;
  KitLabel* _name = nullptr;
  KitLabel* _address = nullptr;
  KitLabel* _phrase = nullptr;
  QWidget* _content = nullptr;
  QScrollArea* _scroll = nullptr;
  TaxiButton* _speak = nullptr;
  TaxiButton* _copy = nullptr;
};

// Opens the card over the window; completes when it closes. Nothing
// happens for a place without a local-script name or address.
QCoro::Task<> showTaxiCard(QWidget* context, feed::RichBlockContext env, rich::RichPlace place);

}  // namespace places
