#include "reply_cards/recipe.h"

#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "calc/value_format.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/server_words.h"
#include "core/text_cut.h"

namespace reply_cards {

namespace {

std::optional<QString> cut(const Json* v, int limit) {
  if (!v || !v->is_string()) return std::nullopt;
  const QString t = jsTrim(jsonQString(*v));
  if (t.isEmpty()) return std::nullopt;
  if (t.size() > limit) return cutWithEllipsis(t, limit);
  return t;
}

std::optional<int> minutesOf(const Json* v) {
  const auto x = v ? recipeNum(*v) : std::nullopt;
  if (!x || !(*x > 0)) return std::nullopt;
  return int(std::clamp(std::round(*x), 1.0, 1440.0));
}

QString dropZeroDecimal(QString s) {
  if (s.endsWith(QLatin1String(",0"))) s.chop(2);
  return s;
}

}  // namespace

std::optional<double> recipeNum(const Json& value) {
  double x;
  if (value.is_number()) {
    x = value.get<double>();
  } else if (value.is_string()) {
    QString t = jsTrim(jsonQString(value));
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    x = t.toDouble(&ok);
    if (!ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<QString> recipeWebUrl(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString t = jsTrim(jsonQString(value));
  if (t.isEmpty() || t.size() > RecipeBlock::kMaxLink) return std::nullopt;
  const QUrl url(t, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty())
    return std::nullopt;
  return t;
}

std::optional<int> RecipeStep::seconds() const {
  if (!timerMin) return std::nullopt;
  return int(std::round(*timerMin * 60));
}

std::optional<RecipeBlock> RecipeBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  RecipeBlock b;
  const auto title = cut(jsonFind(j, "title"), 120);
  if (!title) return std::nullopt;
  b.title = *title;
  if (const Json* list = jsonFind(j, "ingredients"); list && list->is_array()) {
    for (const Json& e : *list) {
      if (int(b.ingredients.size()) >= kMaxIngredients) break;
      RecipeIngredient ing;
      if (e.is_string()) {
        const auto name = cut(&e, 60);
        if (!name) continue;
        ing.name = *name;
      } else if (e.is_object()) {
        const auto name = cut(jsonFind(e, "name"), 60);
        if (!name) continue;
        ing.name = *name;
        if (const Json* q = jsonFind(e, "qty")) {
          const auto x = recipeNum(*q);
          if (x && *x > 0) ing.qty = x;
        }
        ing.unit = cut(jsonFind(e, "unit"), 16);
        ing.note = cut(jsonFind(e, "note"), 80);
      } else {
        continue;
      }
      b.ingredients.push_back(std::move(ing));
    }
  }
  if (const Json* list = jsonFind(j, "steps"); list && list->is_array()) {
    for (const Json& e : *list) {
      if (int(b.steps.size()) >= kMaxSteps) break;
      RecipeStep step;
      if (e.is_string()) {
        const auto text = cut(&e, 500);
        if (!text) continue;
        step.text = *text;
      } else if (e.is_object()) {
        const auto text = cut(jsonFind(e, "text"), 500);
        if (!text) continue;
        step.text = *text;
        if (const Json* m = jsonFind(e, "timer_min")) {
          const auto x = recipeNum(*m);
          if (x && *x > 0) step.timerMin = std::clamp(*x, 0.1, 1440.0);
        }
      } else {
        continue;
      }
      b.steps.push_back(std::move(step));
    }
  }
  if (b.ingredients.empty() && b.steps.empty()) return std::nullopt;
  if (const Json* s = jsonFind(j, "servings")) {
    const auto x = recipeNum(*s);
    if (x && *x >= 1) b.servings = int(std::clamp(std::round(*x), 1.0, 99.0));
  }
  if (const Json* t = jsonFind(j, "time"); t && t->is_object()) {
    b.prep = minutesOf(jsonFind(*t, "prep"));
    b.cook = minutesOf(jsonFind(*t, "cook"));
  }
  b.source = cut(jsonFind(j, "source"), 200);
  if (const Json* image = jsonFind(j, "image")) b.image = recipeWebUrl(*image);
  return b;
}

std::optional<QString> RecipeBlock::timeText() const {
  if (prep && cook) return QStringLiteral("%1 + %2 мин").arg(*prep).arg(*cook);
  if (prep || cook) return QStringLiteral("%1 мин").arg(prep ? *prep : *cook);
  return std::nullopt;
}

QString normUnit(const std::optional<QString>& unit) {
  const QString shown = jsTrim(unit.value_or(QString()));
  QString u = shown.toLower();
  if (u.endsWith(QLatin1Char('.'))) u.chop(1);
  for (const auto& [from, to] : serverwords::kUnitSpellings)
    if (u == from) return to.toString();
  return shown;
}

std::optional<QString> scaledQty(std::optional<double> qty, const std::optional<QString>& unit, double factor) {
  if (!qty) return std::nullopt;
  double a = *qty * factor;
  QString u = normUnit(unit);
  using namespace serverwords;
  if (u == kGram && a >= 1000) {
    u = kKilogram.toString();
    a /= 1000;
  } else if (u == kKilogram && a < 1) {
    u = kGram.toString();
    a *= 1000;
  } else if (u == kMillilitre && a >= 1000) {
    u = kLitre.toString();
    a /= 1000;
  } else if (u == kLitre && a < 1) {
    u = kMillilitre.toString();
    a *= 1000;
  }
  QString number;
  if (!std::isfinite(a)) {
    number = QStringLiteral("—");
  } else if (u == kGram || u == kMillilitre) {
    if (a >= 100)
      number = calc::formatNumber(std::round(a / 5) * 5, 0);
    else if (a >= 10)
      number = dropZeroDecimal(calc::formatNumber(a, 0));
    else
      number = dropZeroDecimal(calc::formatNumber(a, 1));
  } else if (u == kKilogram || u == kLitre) {
    static const QRegularExpression zeros(QStringLiteral(",?0*$"));
    number = calc::formatNumber(a, 2);
    const QRegularExpressionMatch m = zeros.match(number);
    if (m.hasMatch()) number.remove(m.capturedStart(), m.capturedLength());
  } else {
    number = niceFraction(a);
  }
  return u.isEmpty() ? number : number + QLatin1Char(' ') + u;
}

QString niceFraction(double x) {
  if (!std::isfinite(x) || x < 0) return QStringLiteral("—");
  const double n = std::floor(x), d = x - n;
  const auto whole = [](double v) { return calc::formatNumber(v, 0); };
  if (d < 0.04) return whole(n);
  if (d > 0.96) return whole(n + 1);
  static const std::pair<double, QChar> glyphs[] = {
      {0.25, QChar(0x00BC)}, {1.0 / 3, QChar(0x2153)}, {0.5, QChar(0x00BD)}, {2.0 / 3, QChar(0x2154)}, {0.75, QChar(0x00BE)}};
  for (const auto& [value, glyph] : glyphs)
    if (std::abs(d - value) < 0.04) return n == 0 ? QString(glyph) : whole(n) + glyph;
  return calc::formatNumber(x, x < 10 ? 1 : 0);
}

QString servingsText(int n) {
  return QString::number(n) + QLatin1Char(' ') + ruPlural(n, QStringLiteral("порция"), QStringLiteral("порции"), QStringLiteral("порций"));
}

QString clockText(qint64 seconds) {
  const qint64 s = std::max<qint64>(seconds, 0);
  const qint64 h = s / 3600, m = s / 60 % 60, r = s % 60;
  const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (h == 0) return two(m) + QLatin1Char(':') + two(r);
  return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(r);
}

QString minText(qint64 seconds) {
  if (seconds % 60 != 0) return clockText(seconds);
  const qint64 minutes = seconds / 60;
  if (minutes >= 60 && minutes % 60 == 0) return QStringLiteral("%1 ч").arg(minutes / 60);
  return QStringLiteral("%1 мин").arg(minutes);
}

QString stepTimerStateName(StepTimerState s) {
  static const char* names[] = {"idle", "running", "paused", "done"};
  return QStringLiteral("StepTimerState.") + QLatin1String(names[int(s)]);
}

// ---- Timers -----------------------------------------------------------------

CookTimers::CookTimers(std::vector<std::optional<int>> durations, core::Clock* clock, Alerts alerts)
    : _base(std::move(durations)), _clock(clock ? clock : &core::systemClock()), _hooks(std::move(alerts)) {}

CookTimers::~CookTimers() = default;

void CookTimers::_lists() {
  if (int(_state.size()) == count()) return;
  _left.clear();
  for (const auto& b : _base) _left.push_back(b.value_or(0));
  _state.assign(_base.size(), StepTimerState::idle);
  _endAt.assign(_base.size(), std::nullopt);
}

StepTimerState CookTimers::state(int i) const {
  if (!ok(i) || int(_state.size()) != count()) return StepTimerState::idle;
  return _state[i];
}

int CookTimers::remaining(int i) const {
  if (!ok(i)) return 0;
  if (int(_left.size()) != count()) return _base[i].value_or(0);
  return _left[i];
}

bool CookTimers::anyRunning() const {
  return std::any_of(_state.begin(), _state.end(), [](StepTimerState s) { return s == StepTimerState::running; });
}

void CookTimers::_tell() {
  if (!_disposed) Q_EMIT changed();
}

void CookTimers::start(int i) {
  if (_disposed || !timed(i)) return;
  _lists();
  if (_state[i] == StepTimerState::done) _left[i] = *_base[i];
  _state[i] = StepTimerState::running;
  _endAt[i] = _clock->epochMs() + qint64(_left[i]) * 1000;
  _alerts.erase(i);
  _ensureTicker();
  _tell();
}

void CookTimers::pause(int i) {
  if (_disposed || state(i) != StepTimerState::running) return;
  _state[i] = StepTimerState::paused;
  _tell();
}

void CookTimers::reset(int i) {
  if (_disposed || !timed(i)) return;
  _lists();
  _left[i] = *_base[i];
  _state[i] = StepTimerState::idle;
  _alerts.erase(i);
  _tell();
}

void CookTimers::dismiss(int i) {
  if (_alerts.erase(i)) _tell();
}

void CookTimers::dispose() {
  _disposed = true;
  _ticking = false;
  ++_tickGen;
}

void CookTimers::_ensureTicker() {
  if (_ticking) return;
  _ticking = true;
  _schedule();
}

void CookTimers::_schedule() {
  const quint64 gen = ++_tickGen;
  _clock->later(1000, this, [this, gen] {
    if (gen != _tickGen || !_ticking) return;
    _tick();
    if (_ticking) _schedule();
  });
}

void CookTimers::_tick() {
  bool changed = false;
  const qint64 now = _clock->epochMs();
  for (int i = 0; i < int(_state.size()); ++i) {
    if (_state[i] != StepTimerState::running) continue;
    qint64 next = qint64(_left[i]) - 1;
    if (_endAt[i]) {
      const qint64 ms = *_endAt[i] - now;
      const qint64 w = ms > 0 ? (ms + 999) / 1000 : -((-ms) / 1000);
      if (w < next - 5) next = w;
    }
    _left[i] = int(std::max<qint64>(next, 0));
    if (_left[i] == 0) {
      _state[i] = StepTimerState::done;
      _alerts.insert(i);
      _buzz = 3;
    }
    changed = true;
  }
  if (_buzz > 0) {
    --_buzz;
    if (_hooks.pulse) _hooks.pulse();
    if (_buzz == 2 && _hooks.sound) _hooks.sound();
    changed = true;
  }
  if (!anyRunning() && _buzz == 0) {
    _ticking = false;
    ++_tickGen;
  }
  if (changed) _tell();
}

}  // namespace reply_cards
