#pragma once

// The recipe card (servings stepper, ticks, timer chips, the cook button)
// and the full-screen cook mode that walks the steps with a large timer and
// shares the card's timers: closing it leaves them running.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "reply/reply_body.h"
#include "reply_cards/recipe.h"
#include "ui/blocks/feed_block.h"
#include "ui/blocks/keyed_card.h"

namespace md {
struct BuildContext;
}

class AppButton;
class AppIconButton;
class KitLabel;
class QVBoxLayout;

namespace reply_cards {

class CookScreen;

class RecipeBlockView : public feed::KeyedCard {
 public:
  RecipeBlockView(feed::RichBlockContext env, std::shared_ptr<const RecipeBlock> block);
  ~RecipeBlockView() override;
  const RecipeBlock& block() const { return *_block; }
  int servings() const { return _servings; }
  void setServings(int n);
  double factor() const { return double(_servings) / _block->servings; }
  bool ticked(int i) const { return _ticked.count(i) > 0; }
  // Made on first use; the cook mode gets the same object.
  CookTimers& timers();
  // The alert hooks of the timers made from now on (the platform's by default).
  void setAlerts(CookTimers::Alerts alerts) { _alerts = std::move(alerts); }
  QString plainText() const override;
  // The text of a part shown at the last layout; its parts run by key
  // (press): "recipe-ing-0", "recipe-chip-2", "recipe-servings-plus", "recipe-cook".
  QString textOf(const QString& key) const;
  // The cook mode opened last, while it is open.
  CookScreen* cookScreen() const { return _screen; }

 private:
  void _build(qreal width) override;
  void _addIngredients(feed::ColumnBlock& column);
  void _addSteps(feed::ColumnBlock& column);
  // Records a part's key, its text and its action (none in a snapshot); the action to bind.
  std::function<void()> _keep(const QString& key, const QString& text, std::function<void()> fn);
  void _cook();
  feed::RichBlockContext _env;
  std::shared_ptr<const RecipeBlock> _block;
  int _servings;
  std::set<int> _ticked;
  std::shared_ptr<CookTimers> _timers;
  CookTimers::Alerts _alerts;
  QPointer<CookScreen> _screen;
  std::map<QString, QString> _texts;
};

// The cook mode page: one step at a time, the alerts of finished timers and
// the other running timers.
class CookScreen : public QWidget {
  Q_OBJECT
 public:
  CookScreen(std::shared_ptr<const RecipeBlock> block, std::shared_ptr<CookTimers> timers, int servings,
             std::function<void()> close, QWidget* parent = nullptr);
  int current() const { return _at; }
  // Moves to a step, held within the steps.
  void go(int step);
  // A child by element key ("cook-count", "cook-timer-toggle", "cook-alert-ok-1", ...); null when not shown.
  QWidget* part(const QString& key) const;
  // The texts of the ingredient sheet's rows: name and quantity.
  std::vector<std::pair<QString, QString>> ingredientRows() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _rebuild();
  QWidget* _put(const QString& key, QWidget* w);
  QWidget* _timerBox(int base, QWidget* parent);
  void _ingredients();
  std::shared_ptr<const RecipeBlock> _block;
  std::shared_ptr<CookTimers> _timers;
  int _servings;
  std::function<void()> _close;
  int _at = 0;
  QWidget* _column = nullptr;
  QVBoxLayout* _body = nullptr;
  std::map<QString, QPointer<QWidget>> _parts;
};

feed::BlockPtr buildRecipeBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                const QString& body);

}  // namespace reply_cards
