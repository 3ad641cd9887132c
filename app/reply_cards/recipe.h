#pragma once

// Recipes of "velmora-recipe" blocks: ingredients and steps read leniently,
// quantities scaled to the chosen servings, and the step timers that the
// card and its full-screen cook mode share (one 1 s ticker on the card's
// clock, caught up from each timer's end time, three pulses and one alert
// sound when timers run out).

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/json.h"

namespace reply_cards {

struct RecipeIngredient {
  QString name;
  std::optional<double> qty;
  std::optional<QString> unit, note;
};

struct RecipeStep {
  QString text;
  std::optional<double> timerMin;
  // The timer in whole seconds, halves away from zero.
  std::optional<int> seconds() const;
};

struct RecipeBlock {
  static constexpr int kMaxIngredients = 40, kMaxSteps = 30, kMaxLink = 2000;
  QString title;
  std::optional<QString> image, source;
  int servings = 4;
  std::optional<int> prep, cook;
  std::vector<RecipeIngredient> ingredients;
  std::vector<RecipeStep> steps;

  static std::optional<RecipeBlock> parse(const QString& body);
  // "10 + 25 мин", "40 мин", or none.
  std::optional<QString> timeText() const;
};

// A finite real from a JSON number or a numeric text ("1,5" reads 1.5).
std::optional<double> recipeNum(const Json& value);
// A picture link: http or https with a host, at most 2,000 units; longer ones are refused.
std::optional<QString> recipeWebUrl(const Json& value);

QString normUnit(const std::optional<QString>& unit);
std::optional<QString> scaledQty(std::optional<double> qty, const std::optional<QString>& unit, double factor);
QString niceFraction(double x);
// "1 порция", "3 порции", "5 порций".
QString servingsText(int n);
// 00:06, 25:00, 1:02:05.
QString clockText(qint64 seconds);
// 25 мин, 2 ч, or clockText when not whole minutes.
QString minText(qint64 seconds);

enum class StepTimerState { idle, running, paused, done };
QString stepTimerStateName(StepTimerState s);

// The timers of one recipe card, one slot per step.
class CookTimers : public QObject {
  Q_OBJECT
 public:
  // The alert hooks; tests record them.
  struct Alerts {
    std::function<void()> pulse, sound;
  };
  CookTimers(std::vector<std::optional<int>> durations, core::Clock* clock, Alerts alerts);
  ~CookTimers() override;

  int count() const { return int(_base.size()); }
  std::optional<int> duration(int i) const { return ok(i) ? _base[i] : std::nullopt; }
  StepTimerState state(int i) const;
  int remaining(int i) const;
  bool anyRunning() const;
  const std::set<int>& alerts() const { return _alerts; }
  bool ticking() const { return _ticking; }
  int buzz() const { return _buzz; }

  void start(int i);
  void pause(int i);
  void reset(int i);
  void dismiss(int i);
  void dispose();
  bool disposed() const { return _disposed; }

 Q_SIGNALS:
  void changed();

 private:
  bool ok(int i) const { return i >= 0 && i < count(); }
  bool timed(int i) const { return ok(i) && _base[i].has_value(); }
  void _lists();
  void _ensureTicker();
  void _schedule();
  void _tick();
  void _tell();

  std::vector<std::optional<int>> _base;
  std::vector<int> _left;
  std::vector<StepTimerState> _state;
  std::vector<std::optional<qint64>> _endAt;  // epoch ms
  std::set<int> _alerts;
  int _buzz = 0;
  bool _ticking = false;
  quint64 _tickGen = 0;
  bool _disposed = false;
  core::Clock* _clock;
  Alerts _hooks;
};

}  // namespace reply_cards
