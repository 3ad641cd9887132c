#include "model_picker/consilium_model.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>

#include "api/providers.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/text_cut.h"
#include "model_picker/model_choice.h"

namespace consilium {

std::optional<QString> str(const Json* v, int max) {
  if (!v || !v->is_string()) return std::nullopt;
  QString s = jsTrim(QString::fromStdString(v->get<std::string>()));
  if (s.isEmpty()) return std::nullopt;
  if (max >= 1) s = cutWithEllipsis(s, max);
  return s;
}

std::optional<double> num(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<int> integer(const Json* v) {
  const std::optional<double> d = num(v);
  // Checked before truncating: a count past the int range is no count.
  if (!d || *d <= double(std::numeric_limits<int>::min()) - 1 || *d >= double(std::numeric_limits<int>::max()) + 1)
    return std::nullopt;
  return int(std::trunc(*d));
}

QStringList letters(const Json* v) {
  QStringList out;
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v)
    if (e.is_string() && !e.get_ref<const std::string&>().empty()) out << QString::fromStdString(e.get<std::string>());
  return out;
}

}  // namespace consilium

using consilium::integer;
using consilium::letters;
using consilium::num;
using consilium::str;

namespace {

const Json* at(const Json& j, const char* key) { return jsonFind(j, key); }

bool statusFailed(const Json& j) {
  const Json* s = at(j, "status");
  return s && s->is_string() && s->get_ref<const std::string&>() == "failed";
}

std::optional<bool> boolOf(const Json& j, const char* key) {
  const Json* v = at(j, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace

std::optional<ConsiliumBlock> ConsiliumBlock::parse(const QString& body) {
  const std::string utf8 = body.toStdString();
  Json value = Json::parse(utf8, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return fromJson(value);
}

std::optional<ConsiliumBlock> ConsiliumBlock::fromJson(const Json& value) {
  const Json* members = at(value, "members");
  if (!members || !members->is_array()) return std::nullopt;
  ConsiliumBlock b;
  for (const Json& m : *members) {
    if (!m.is_object()) continue;
    auto letter = str(at(m, "letter"), 2);
    auto model = str(at(m, "model"), 120);
    if (!letter || !model) continue;
    ConsiliumMember member;
    member.letter = *letter;
    member.model = *model;
    member.position = str(at(m, "position"), 4000);
    member.effort = str(at(m, "effort"), 16);
    member.confidence = num(at(m, "confidence"));
    member.failed = statusFailed(m);
    member.reads = integer(at(m, "reads")).value_or(0);
    b.members.push_back(std::move(member));
    if (int(b.members.size()) >= kMaxMembers) break;
  }
  const Json* outcome = at(value, "outcome");
  if (b.members.empty() || !outcome || !outcome->is_string() || outcome->get_ref<const std::string&>().empty())
    return std::nullopt;
  b.outcome = QString::fromStdString(outcome->get<std::string>());
  b.turn = str(at(value, "turn"), 80);
  b.chairEffort = str(at(value, "chair_effort"), 16);
  b.summary = str(at(value, "summary"), 4000);
  b.confidence = num(at(value, "confidence"));
  b.secs = num(at(value, "secs"));
  b.dissent = letters(at(value, "dissent"));
  b.rounds = integer(at(value, "rounds"));
  b.calls = integer(at(value, "calls"));
  return b;
}

int ConsiliumBlock::answered() const {
  int n = 0;
  for (const auto& m : members) n += m.failed ? 0 : 1;
  return n;
}

QString ConsiliumBlock::outcomeText() const { return outcomeWord(outcome, answered(), int(dissent.size())); }

std::optional<ConsiliumSeat> ConsiliumSeat::fromJson(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto letter = str(at(v, "letter"), 2);
  if (!letter) return std::nullopt;
  ConsiliumSeat s;
  s.letter = *letter;
  s.model = str(at(v, "model"), 120).value_or(QString());
  s.status = str(at(v, "status"), 12).value_or(QStringLiteral("waiting"));
  s.chars = integer(at(v, "chars")).value_or(0);
  s.thinkingChars = integer(at(v, "thinking_chars")).value_or(0);
  s.reads = integer(at(v, "reads")).value_or(0);
  s.position = str(at(v, "position"), 4000);
  s.phase = str(at(v, "phase"), 20);
  s.preview = str(at(v, "preview"), 240);
  s.effort = str(at(v, "effort"), 16);
  s.changed = boolOf(v, "changed");
  return s;
}

std::optional<ConsiliumAgreement> ConsiliumAgreement::fromJson(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  ConsiliumAgreement a;
  a.level = str(at(v, "level"), 20);
  a.crux = str(at(v, "crux"), 4000);
  if (const Json* groups = at(v, "groups"); groups && groups->is_array())
    for (const Json& g : *groups) a.groups.push_back(letters(&g));
  return a;
}

std::optional<ConsiliumAnswer> ConsiliumAnswer::fromJson(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto letter = str(at(v, "letter"), 2);
  if (!letter) return std::nullopt;
  ConsiliumAnswer a;
  a.letter = *letter;
  a.model = str(at(v, "model"), 120).value_or(QString());
  a.failed = statusFailed(v);
  a.text = str(at(v, "text"), 60000);
  a.critique = str(at(v, "critique"), 60000);
  a.position = str(at(v, "position"), 4000);
  a.because = str(at(v, "because"), 4000);
  a.effort = str(at(v, "effort"), 16);
  a.disputes = str(at(v, "disputes"), 600);
  a.confidence = num(at(v, "confidence"));
  a.changed = boolOf(v, "changed");
  a.reads = integer(at(v, "reads")).value_or(0);
  return a;
}

std::optional<ConsiliumRound> ConsiliumRound::fromJson(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  ConsiliumRound r;
  r.n = integer(at(v, "n")).value_or(0);
  if (const Json* k = at(v, "kind"); k && k->is_string() && k->get_ref<const std::string&>() == "review")
    r.kind = QStringLiteral("review");
  if (const Json* a = at(v, "agreement")) r.agreement = ConsiliumAgreement::fromJson(*a);
  if (const Json* answers = at(v, "answers"); answers && answers->is_array())
    for (const Json& e : *answers)
      if (auto a = ConsiliumAnswer::fromJson(e)) r.answers.push_back(std::move(*a));
  return r;
}

std::optional<ConsiliumVerdict> ConsiliumVerdict::fromJson(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto outcome = str(at(v, "outcome"), 20);
  if (!outcome) return std::nullopt;
  ConsiliumVerdict out;
  out.outcome = *outcome;
  out.confidence = num(at(v, "confidence"));
  out.dissent = letters(at(v, "dissent"));
  out.summary = str(at(v, "summary"), 4000);
  return out;
}

ConsiliumState ConsiliumState::fromJson(const Json& v) {
  ConsiliumState s;
  if (const Json* seats = at(v, "seats"); seats && seats->is_array())
    for (const Json& e : *seats)
      if (auto seat = ConsiliumSeat::fromJson(e)) s.seats.push_back(std::move(*seat));
  if (const Json* rounds = at(v, "rounds"); rounds && rounds->is_array())
    for (const Json& e : *rounds)
      if (auto r = ConsiliumRound::fromJson(e)) s.rounds.push_back(std::move(*r));
  if (const Json* verdict = at(v, "verdict")) s.verdict = ConsiliumVerdict::fromJson(*verdict);
  s.stage = str(at(v, "stage"), 12).value_or(QString());
  s.round = integer(at(v, "round")).value_or(1);
  s.roundsMax = integer(at(v, "rounds_max")).value_or(1);
  s.calls = integer(at(v, "calls")).value_or(0);
  s.elapsedSeconds = num(at(v, "elapsed_s")).value_or(0);
  s.stopReason = str(at(v, "stop_reason"), 20);
  return s;
}

bool ConsiliumState::inReview() const {
  for (const auto& r : rounds)
    if (r.n == round && r.kind == QLatin1String("review")) return true;
  return round >= 2 && stage == QLatin1String("review");
}

std::optional<ConsiliumAgreement> ConsiliumState::agreement() const {
  for (auto it = rounds.rbegin(); it != rounds.rend(); ++it)
    if (it->agreement && !it->agreement->groups.empty()) return it->agreement;
  return std::nullopt;
}

// ---- Words ----

QString outcomeWord(const QString& outcome, int answered, int dissent) {
  if (outcome == QLatin1String("unanimous")) return QStringLiteral("Единогласно");
  if (outcome == QLatin1String("majority")) {
    if (dissent >= 1 && dissent < answered)
      return QStringLiteral("Большинство ") + QString::number(answered - dissent) + QLatin1Char(':') +
             QString::number(dissent);
    return QStringLiteral("Большинство");
  }
  if (outcome == QLatin1String("split")) return QStringLiteral("Мнения разошлись");
  if (outcome == QLatin1String("single")) return QStringLiteral("Ответил один участник");
  return {};
}

QString percentText(std::optional<double> share) {
  if (!share || !std::isfinite(*share)) return {};
  return QString::number(std::lround(std::clamp(*share, 0.0, 1.0) * 100)) + QLatin1Char('%');
}

QString durationWord(double seconds) {
  if (!std::isfinite(seconds)) return QStringLiteral("—");
  const qint64 s = std::llround(std::clamp(seconds, -1e15, 1e15));
  if (s < 60) return QString::number(s) + QStringLiteral(" с");
  const qint64 m = s / 60, r = s % 60;
  if (r == 0) return QString::number(m) + QStringLiteral(" мин");
  return QString::number(m) + QStringLiteral(" мин ") + QString::number(r) + QStringLiteral(" с");
}

QString summaryLine(std::optional<int> calls, std::optional<int> rounds, std::optional<double> seconds) {
  QStringList parts;
  if (rounds && *rounds > 0)
    parts << QString::number(*rounds) + QLatin1Char(' ') +
                 ruPlural(*rounds, QStringLiteral("раунд"), QStringLiteral("раунда"), QStringLiteral("раундов"));
  if (calls && *calls > 0)
    parts << QString::number(*calls) + QLatin1Char(' ') +
                 ruPlural(*calls, QStringLiteral("запрос"), QStringLiteral("запроса"), QStringLiteral("запросов"));
  if (seconds && std::isfinite(*seconds) && *seconds > 0) parts << durationWord(*seconds);
  return parts.join(QStringLiteral(" · "));
}

namespace {

const Json* recordOf(const Json& models, const QString& id) {
  if (!models.is_array()) return nullptr;
  for (const Json& m : models)
    if (jsonString(m, "id") == id) return &m;
  return nullptr;
}

}  // namespace

QString consiliumModelIn(const Json& models, const QString& id) {
  if (id.isEmpty()) return {};
  std::optional<QString> label;
  if (const Json* r = recordOf(models, id)) label = jsonNonEmpty(*r, "label");
  if (!label) {
    const QString c = providers::canonicalModelId(id);
    if (c != id)
      if (const Json* r = recordOf(models, c)) label = jsonNonEmpty(*r, "label");
  }
  if (label) return shortModel(*label);
  const int slash = int(id.lastIndexOf(QLatin1Char('/')));
  return slash >= 0 ? id.mid(slash + 1) : id;
}


QString effortBadgeText(const std::optional<QString>& effort) {
  if (!effort) return {};
  const QString e = jsTrim(*effort);
  if (e == QLatin1String("on")) return QStringLiteral("глубоко");
  return e;
}

std::optional<QString> consiliumMaxEffort(const Json& models, const QString& id,
                                          const std::optional<QString>& explicitEffort) {
  if (explicitEffort && !explicitEffort->isEmpty()) return explicitEffort;
  if (id.isEmpty()) return std::nullopt;
  const Json* rec = recordOf(models, id);
  if (!rec) rec = recordOf(models, providers::canonicalModelId(id));
  const Json* list = rec ? jsonFind(*rec, "efforts") : nullptr;
  if (!list || !list->is_array()) return std::nullopt;
  const bool claude = id.startsWith(QLatin1String("claude/")) || id.startsWith(QLatin1String("claude2/"));
  bool xhigh = false;
  for (const Json& e : *list)
    if (e.is_string() && jsTrim(QString::fromStdString(e.get<std::string>())) == QLatin1String("xhigh")) xhigh = true;
  static const QHash<QString, int> rank{{QStringLiteral("minimal"), 1}, {QStringLiteral("low"), 2},
                                        {QStringLiteral("on"), 3},      {QStringLiteral("medium"), 4},
                                        {QStringLiteral("high"), 5},    {QStringLiteral("xhigh"), 6},
                                        {QStringLiteral("max"), 7},     {QStringLiteral("ultra"), 8}};
  std::optional<QString> best;
  int bestRank = -1;
  for (const Json& e : *list) {
    if (!e.is_string()) continue;
    const QString name = jsTrim(QString::fromStdString(e.get<std::string>()));
    if (name.isEmpty() || name == QLatin1String("none") || name == QLatin1String("off")) continue;
    if (name == QLatin1String("max") && claude && xhigh) continue;
    const int r = rank.value(name, 4);
    if (r >= bestRank) {
      bestRank = r;
      best = name;
    }
  }
  return best;
}

QString agreementLine(const std::vector<QStringList>& groups) {
  std::vector<QStringList> kept;
  for (const auto& g : groups)
    if (!g.isEmpty()) kept.push_back(g);
  if (kept.empty()) return {};
  if (kept.size() == 1) return kept.front().size() == 1 ? QString() : QStringLiteral("Все согласны");
  size_t largest = 0;
  for (size_t i = 1; i < kept.size(); ++i)
    if (kept[i].size() > kept[largest].size()) largest = i;
  const QString comma = QStringLiteral(", ");
  if (kept[largest].size() < 2) {
    QStringList parts;
    for (const auto& g : kept) parts << g.join(comma);
    return QStringLiteral("Мнения разошлись: ") + parts.join(QStringLiteral(" · "));
  }
  QStringList others;
  for (size_t i = 0; i < kept.size(); ++i)
    if (i != largest) others << kept[i];
  return QStringLiteral("Сходятся: ") + kept[largest].join(comma) + QStringLiteral(" · против: ") + others.join(comma);
}

QString stageWord(const QString& stage) {
  static const QHash<QString, QString> words{{QStringLiteral("answers"), QStringLiteral("Участники отвечают независимо")},
                                             {QStringLiteral("assess"), QStringLiteral("Сверяю позиции")},
                                             {QStringLiteral("review"), QStringLiteral("Разбирают ответы друг друга")},
                                             {QStringLiteral("verdict"), QStringLiteral("Председатель пишет итог")},
                                             {QStringLiteral("done"), QStringLiteral("Итог готов")},
                                             {QStringLiteral("stopped"), QStringLiteral("Остановлено")},
                                             {QStringLiteral("failed"), QStringLiteral("Консилиум не собрался")}};
  return words.value(stage);
}

QString stopWord(const QString& reason) {
  static const QHash<QString, QString> words{{QStringLiteral("unanimous"), QStringLiteral("Все согласились")},
                                             {QStringLiteral("stable"), QStringLiteral("Позиции устоялись")},
                                             {QStringLiteral("rounds"), QStringLiteral("Раунды закончились")},
                                             {QStringLiteral("time"), QStringLiteral("Не хватило времени")},
                                             {QStringLiteral("members"), QStringLiteral("Осталось меньше двух участников")}};
  return words.value(reason);
}

QString charsWord(qint64 count) {
  if (count < 1000) return QString::number(count) + QStringLiteral(" зн.");
  return QString::number(double(count) / 1000, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) +
         QStringLiteral(" тыс. зн.");
}

QString seatWord(const ConsiliumSeat& seat, bool inReview) {
  if (seat.status == QLatin1String("writing")) {
    if (seat.chars > 0) return QStringLiteral("пишет… ") + charsWord(seat.chars);
    if (seat.phase == QLatin1String("reading"))
      return seat.reads < 1 ? QStringLiteral("изучает контекст…")
                            : QStringLiteral("изучает файлы (") + QString::number(seat.reads) + QStringLiteral(")…");
    if (seat.phase == QLatin1String("thinking") || seat.thinkingChars > 0) return QStringLiteral("думает глубоко…");
    return QStringLiteral("пишет…");
  }
  if (seat.status == QLatin1String("done")) {
    if (inReview && seat.changed == true) return QStringLiteral("изменил позицию");
    if (inReview && seat.changed == false) return QStringLiteral("остался при своём");
    return QStringLiteral("готово");
  }
  if (seat.status == QLatin1String("failed")) return QStringLiteral("не ответил");
  return QStringLiteral("ждёт");
}
