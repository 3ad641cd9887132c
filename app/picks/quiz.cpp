#include "picks/quiz.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/json.h"
#include "core/ru_plural.h"
#include "core/text_cut.h"

namespace picks {

namespace {

constexpr int kMaxItems = 30, kMaxOptions = 6;

QString cut(QString t, int limit) {
  t = cutWithEllipsis(t, limit);
  return t;
}

std::optional<QString> textOf(const Json* v, int limit) {
  if (!v || !v->is_string()) return std::nullopt;
  const QString t = jsTrim(jsonQString(*v));
  if (t.isEmpty()) return std::nullopt;
  return cut(t, limit);
}

// A whole number written as text: an optional sign, decimal or "0x" hexadecimal.
std::optional<qint64> integerText(const QString& t) {
  QString s = t;
  bool negative = false;
  if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+'))) {
    negative = s.startsWith(QLatin1Char('-'));
    s = s.mid(1);
  }
  if (s.isEmpty()) return std::nullopt;
  bool ok = false;
  qint64 n = 0;
  if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    const QString digits = s.mid(2);
    if (digits.isEmpty() || digits.size() > 15) return std::nullopt;
    n = digits.toLongLong(&ok, 16);
  } else {
    if (s.size() > 18 || std::any_of(s.begin(), s.end(), [](QChar c) { return c < u'0' || c > u'9'; })) return std::nullopt;
    n = s.toLongLong(&ok, 10);
  }
  if (!ok) return std::nullopt;
  return negative ? -n : n;
}

std::optional<QuizQuestion> question(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  QuizQuestion q;
  const auto text = textOf(jsonFind(item, "q"), 400);
  if (!text) return std::nullopt;
  q.question = *text;
  const Json* options = jsonFind(item, "options");
  if (!options || !options->is_array()) return std::nullopt;
  for (const Json& o : *options) {
    if (int(q.options.size()) >= kMaxOptions) break;
    if (o.is_number()) {
      q.options.push_back(QString::fromStdString(o.dump()));
    } else if (const auto t = textOf(&o, 200)) {
      q.options.push_back(*t);
    }
  }
  if (q.options.size() < 2) return std::nullopt;
  const Json* answer = jsonFind(item, "answer");
  std::optional<qint64> index;
  if (answer && answer->is_number()) {
    const double d = answer->get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e9) index = qint64(d);
  } else if (answer && answer->is_string()) {
    const QString t = jsTrim(jsonQString(*answer));
    const auto it = std::find(q.options.begin(), q.options.end(), t);
    if (it != q.options.end()) index = it - q.options.begin();
    else index = integerText(t);
  }
  if (!index || *index < 0 || *index >= qint64(q.options.size())) return std::nullopt;
  q.answer = int(*index);
  q.explanation = textOf(jsonFind(item, "explain"), 600);
  return q;
}

}  // namespace

std::optional<QuizBlock> QuizBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  const Json* items = jsonFind(j, "items");
  if (!items || !items->is_array()) return std::nullopt;
  QuizBlock b;
  const Json* mode = jsonFind(j, "mode");
  const QString word = mode && mode->is_string() ? jsonQString(*mode) : QString();
  if (word == QLatin1String("cards")) b.cardsMode = true;
  else if (word == QLatin1String("quiz")) b.cardsMode = false;
  else b.cardsMode = !items->empty() && items->front().is_object() && items->front().contains("front");
  b.title = textOf(jsonFind(j, "title"), 120);
  for (const Json& item : *items) {
    if (b.cardsMode) {
      if (int(b.cards.size()) >= kMaxItems) break;
      if (!item.is_object()) continue;
      const auto front = textOf(jsonFind(item, "front"), 300), back = textOf(jsonFind(item, "back"), 500);
      if (front && back) b.cards.push_back({*front, *back});
    } else {
      if (int(b.questions.size()) >= kMaxItems) break;
      if (auto q = question(item)) b.questions.push_back(std::move(*q));
    }
  }
  if (b.cardsMode ? b.cards.empty() : b.questions.empty()) return std::nullopt;
  return b;
}

QuizRun::QuizRun(const QuizBlock& block) : _block(&block), _picks(block.questions.size()) {}

void QuizRun::pick(int option) {
  auto& p = _picks[std::size_t(_index)];
  if (!p && option >= 0 && option < int(current().options.size())) p = option;
}

void QuizRun::next() {
  if (!_picks[std::size_t(_index)]) return;
  if (isLastQuestion()) _done = true;
  else ++_index;
}

int QuizRun::score() const {
  int n = 0;
  for (int i = 0; i < count(); ++i)
    if (_picks[std::size_t(i)] == _block->questions[std::size_t(i)].answer) ++n;
  return n;
}

std::vector<int> QuizRun::wrong() const {
  std::vector<int> out;
  for (int i = 0; i < count(); ++i)
    if (_picks[std::size_t(i)] && *_picks[std::size_t(i)] != _block->questions[std::size_t(i)].answer) out.push_back(i);
  return out;
}

void QuizRun::restart() {
  std::fill(_picks.begin(), _picks.end(), std::nullopt);
  _index = 0;
  _done = false;
}

QString QuizRun::reviewText() const {
  QStringList parts;
  for (int i : wrong()) {
    const QuizQuestion& q = _block->questions[std::size_t(i)];
    parts << q.question + QStringLiteral(" (я выбрал «") + q.options[std::size_t(*_picks[std::size_t(i)])] +
                 QStringLiteral("», верно: «") + q.options[std::size_t(q.answer)] + QStringLiteral("»)");
  }
  return QStringLiteral("Объясни подробнее: ") + parts.join(QStringLiteral("; "));
}

QString QuizRun::verdict() const {
  const int s = score(), n = count();
  if (s == n) return QStringLiteral("Отлично, без ошибок!");
  if (2 * s < n) return QStringLiteral("Стоит повторить");
  return QStringLiteral("Хороший результат");
}

CardsRun::CardsRun(int count) : _count(count) { restart(); }

void CardsRun::restart() {
  _queue.clear();
  for (int i = 0; i < _count; ++i) _queue.push_back(i);
  _position = 0;
  _known.clear();
  _again.clear();
  _pass = 1;
}

void CardsRun::mark(bool known) {
  if (roundDone()) return;
  if (known) _known.insert(card());
  else _again.push_back(card());
  ++_position;
}

void CardsRun::repeatUnknown() {
  if (_again.empty()) return;
  _queue = _again;
  _again.clear();
  _position = 0;
  ++_pass;
}

QString cardsWord(qint64 n) {
  return ruPlural(n, QStringLiteral("карточка"), QStringLiteral("карточки"), QStringLiteral("карточек"));
}

}  // namespace picks
