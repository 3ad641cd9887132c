#pragma once

// The cards of the usage page: one provider's subscription or router with its
// limit windows, tokens, resets and balance; the next charges; the tokens by
// model; the placeholder while loading. Built from the billing answer's plain
// card maps; actions come from the page.

#include <QDateTime>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "ui/kit/pressable.h"
#include "usage/usage_by_model.h"

class KitLabel;
class QVBoxLayout;

namespace usage {

QString modelDetail(const ModelUsage& m, const std::optional<QString>& provider = std::nullopt);
QString modelValue(const ModelUsage& m);

// Shorter windows first, then general before per-model, else as given.
QList<Json> sortWindows(const QList<Json>& windows);

// The caption of the 30-day counters; of a router's balance.
QString tokensCaption(const Json& tokens, bool admin);
QString routerCaption(const Json& card, const QDateTime& now, bool admin);

// One limit window: title and percent, the bar in its tone, the caption and
// the share line.
class LimitBar : public QWidget {
  Q_OBJECT
 public:
  LimitBar(const Json& window, const QDateTime& now, const QString& shareText, bool shortReset,
           QWidget* parent = nullptr);
  // Shows another state of the same window in place.
  void set(const Json& window, const QDateTime& now, const QString& shareText, bool shortReset);
  double percent() const { return _percent; }
  QColor fill() const { return _fill; }
  const QString& caption() const { return _caption; }
  const QString& accessibleText() const { return _spoken; }

 private:
  double _percent = 0;
  QColor _fill;
  QString _caption, _spoken;
  KitLabel *_title, *_percentLabel, *_captionLabel, *_shareLabel;
  QWidget* _bar;
};

// A fold's toggle: an optional label and a "chevron-down" that turns half a
// turn while open, in 200 ms on a clock; at once under reduced motion.
class FoldToggle : public Pressable {
  Q_OBJECT
 public:
  // `filled`: a neutral rounded box behind the label.
  FoldToggle(const QString& label, bool open, std::function<void()> onTap, bool filled, QWidget* parent = nullptr);
  // Turns to `open`; at once without a clock.
  void setOpen(bool open, core::Clock* clock);
  bool isOpen() const { return _open; }
  // 0 pointing down, 180 pointing up.
  qreal angle() const { return _angle; }
  bool turning() const { return _turn.has_value(); }
  // Read as expanded while open; unnamed, as its label, or a bare chevron as what a press does.
  KitSemantics semantics() const override;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  void _step();
  QString _label;
  bool _open, _filled;
  qreal _angle;
  struct Turn {
    core::Clock* clock;
    qint64 start, length;
    qreal from;
  };
  std::optional<Turn> _turn;
};

struct CardInputs {
  Json card;
  bool admin = false;
  QDateTime now;
  Json shares = Json::object();
  std::function<void()> onEdit, onReset, onLowBalance, onOpenRouter;
  bool resetting = false;
  bool wide = false;
  QList<ModelUsage> models;
  std::function<QString(const QString&)> modelName;
  bool folded = false;
  std::function<void()> onToggleFold;
  // The clock the folds' chevrons turn on; the system's when null.
  core::Clock* clock = nullptr;
};

// One provider's card: its head (tile, name, status, plan, the folded
// summary) and, unfolded, its body.
class BillingCard : public QWidget {
  Q_OBJECT
 public:
  explicit BillingCard(CardInputs in, QWidget* parent = nullptr);
  const CardInputs& inputs() const { return _in; }
  // Takes new inputs in place when they keep the card's shape (the same
  // parts and windows); false leaves the card as it was.
  bool update(CardInputs in);
  // Goes from `from` px high to its own height in 200 ms, ease-out quint, on
  // `clock`; at once under reduced motion.
  void animateFrom(int from, core::Clock& clock);
  // Turns the head's chevron from where it stood while `wasFolded`.
  void turnFrom(bool wasFolded, core::Clock& clock);
  FoldToggle* chevron() const { return _chevron; }
  bool animating() const { return _animation.has_value(); }
  // The texts shown, top to bottom (for the views that read them).
  QStringList texts() const;

 private:
  void _head(QVBoxLayout* col);
  void _body(QVBoxLayout* col);
  CardInputs _in;
  void _step();
  struct Animation {
    core::Clock* clock;
    qint64 start, length;
    int from;
  };
  std::optional<Animation> _animation;
  Json _shape;
  QList<LimitBar*> _bars;
  KitLabel* _summary = nullptr;
  FoldToggle* _chevron = nullptr;
};

// The next charges: plan or provider, the day and the amount.
class UpcomingCard : public QWidget {
  Q_OBJECT
 public:
  UpcomingCard(const QList<Json>& items, const QDateTime& now, QWidget* parent = nullptr);
};

// A list of models with their 30-day use, painted as one card: long lists
// cost only the rows on screen.
class ModelTokens : public QWidget {
  Q_OBJECT
 public:
  explicit ModelTokens(QWidget* parent = nullptr);
  void setItems(const QList<ModelUsage>& items, const std::function<QString(const QString&)>& nameOf,
                const std::function<std::optional<QString>(const QString&)>& providerOf, const QString& keyPrefix);
  // Each row's key (the prefix and the model id), top to bottom.
  QStringList keys() const;
  // A row's title, detail and value.
  QString rowText(qsizetype i) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int kRowHeight = 54;
  struct Row {
    QString key, title, subtitle, value;
  };
  QList<Row> _rows;
};

// Grey placeholder rows of a loading card.
class SkeletonCard : public QWidget {
  Q_OBJECT
 public:
  explicit SkeletonCard(int rows, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int _rows;
};

}  // namespace usage
