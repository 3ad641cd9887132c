#include "steps/live_status.h"

#include <QRegularExpression>
#include <QStringList>
#include <string_view>

#include "api/providers.h"
#include "core/js_text.h"
#include "state/activity.h"
#include "state/live_turn.h"

#include <algorithm>

using std::chrono::milliseconds;

namespace {

QString textOf(const Json& action, const char* key) {
  const Json* v = jsonFind(action, key);
  if (!v || v->is_null()) return {};
  return jsonTextForm(*v);
}

QString statusOf(const Json& action) { return jsonString(action, "status").value_or(QString()); }

// A map's member as text when it is one.
std::optional<QString> infoText(const Json& info, const char* key) { return jsonString(info, key); }

std::optional<qint64> infoInt(const Json& info, const char* key) { return jsonInteger(info, key); }

bool failedLast(const Json& action) {
  if (statusOf(action) == u"failed") return true;
  const Json* code = jsonFind(action, "exit_code");
  if (!code || !code->is_number()) return false;
  return code->get<double>() != 0;
}

QString runKind(const QString& lower) {
  static const QRegularExpression tests(QStringLiteral(
      "pytest|flutter test|dart test|npm (run )?test|cargo test|go test|unittest|\\banalyze\\b|\\blint"));
  static const QRegularExpression git(QStringLiteral("\\bgit\\b|\\bgh\\b"));
  static const QRegularExpression build(
      QStringLiteral("\\b(build|make|gradle|xcodebuild|pip install|npm (i|install|ci))\\b|flutter build"));
  if (tests.match(lower).hasMatch()) return QStringLiteral("tests");
  if (git.match(lower).hasMatch()) return QStringLiteral("git");
  if (build.match(lower).hasMatch()) return QStringLiteral("build");
  return QStringLiteral("run");
}

QStringList phrases(const QString& kind) {
  static const QHash<QString, QStringList> table = {
      {"failure", {"Разбираю ошибку…", "Смотрю, что пошло не так…", "Ищу причину сбоя…"}},
      {"tests", {"Смотрю, что показали тесты…", "Разбираю результаты проверки…", "Сверяю итоги тестов…"}},
      {"git", {"Сверяюсь с репозиторием…", "Смотрю, что в ветке…"}},
      {"build", {"Смотрю, как прошла сборка…", "Разбираю вывод сборки…"}},
      {"run", {"Смотрю вывод команды…", "Разбираю вывод…", "Обдумываю результат…"}},
      {"read", {"Вникаю в прочитанное…", "Изучаю найденное…", "Соображаю, что тут к чему…"}},
      {"write", {"Решаю, что дальше…", "Продумываю следующий шаг…", "Прикидываю, что ещё поправить…"}},
      {"web", {"Разбираю страницу…", "Выбираю нужное из найденного…"}},
      {"memory", {"Сверяюсь с прошлыми разговорами…", "Вспоминаю, о чём договорились…"}},
      {"helper", {"Сверяю отчёты помощников…", "Собираю, что сделали помощники…"}},
      {"calendar", {"Смотрю расписание…", "Сверяюсь с календарём…"}},
  };
  static const QStringList fallback = {"Обдумываю результат…", "Продумываю следующий шаг…", "Решаю, что дальше…"};
  auto it = table.find(kind);
  return it == table.end() ? fallback : *it;
}

// Whether the server still picks the model.
bool pickingModel(const std::optional<LivePhase>& phase, const std::optional<QString>& model) {
  const Json info = phase ? phase->info() : Json::object();
  const std::optional<QString> reason = infoText(info, "reason");
  const bool noProvider = !phase || !jsonPresent(info, "provider");
  return reason != u"transcribing" &&
         (reason == u"auto_router" || (model && *model == u"auto" && noProvider));
}

// Who the model side is: "модели" while the server still picks, else the provider's name.
QString whoOf(const std::optional<LivePhase>& phase, const std::optional<QString>& model) {
  if (pickingModel(phase, model)) return QStringLiteral("модели");
  const Json info = phase ? phase->info() : Json::object();
  QString provider;
  if (auto p = infoText(info, "provider")) provider = *p;
  else if (model && !model->isEmpty()) provider = providers::providerOfModel(*model);
  else provider = QStringLiteral("claude");
  return providers::providerName(provider);
}

std::optional<QString> modelSide(const LivePhase& phase, const QDateTime& now, const QString& who,
                                 bool picking) {
  if (!phase.phase()) return std::nullopt;
  const QString& name = *phase.phase();
  const Json& info = phase.info();
  const std::optional<QString> reason = infoText(info, "reason");
  if (name == u"slot") {
    if (reason == u"agent_scheduler") return QStringLiteral("Жду ресурсов для запуска агента…");
    QString line = QStringLiteral("Жду свободного места у ") + who;
    if (auto limit = infoInt(info, "limit")) line += QStringLiteral(" (заняты все ") + QString::number(*limit) + ")";
    return line + QStringLiteral("…");
  }
  if (name == u"start") {
    if (reason == u"transcribing") return QStringLiteral("Слушаю голосовое…");
    if (reason == u"auto_router" || picking) return QStringLiteral("Подбираю модель…");
    const std::optional<milliseconds> in = phase.inPhase(now);
    if (!in || *in < std::chrono::seconds(30)) return QStringLiteral("Запускаю ") + who + QStringLiteral("…");
    return who + QStringLiteral(" долго запускается (") + minutes(*in) + QStringLiteral(")…");
  }
  if (name == u"retry") {
    const std::optional<qint64> status = infoInt(info, "error_status");
    const QString state = status == 529   ? QStringLiteral("перегружен")
                          : status == 429 ? QStringLiteral("упёрся в лимит")
                                          : QStringLiteral("недоступен");
    QString line =
        (picking ? QStringLiteral("Провайдер") : who) + " " + state + QStringLiteral(" — повторяю");
    if (auto attempt = infoInt(info, "attempt")) line += QStringLiteral(" (попытка ") + QString::number(*attempt) + ")";
    return line + QStringLiteral("…");
  }
  if (name == u"compact") return QStringLiteral("Сжимаю длинный разговор…");
  if (name == u"search") return QStringLiteral("Ищу в интернете…");
  return std::nullopt;
}

// Milliseconds between two moments, held within range.
milliseconds between(const QDateTime& from, const QDateTime& to) { return milliseconds(from.msecsTo(to)); }

}  // namespace

QString minutes(milliseconds duration) {
  const qint64 ms = duration.count();
  if (ms >= 60'000) return QString::number(ms / 60'000) + QStringLiteral(" мин");
  // Rounds down, also below zero.
  const qint64 s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  return QString::number(s) + QStringLiteral(" с");
}

QString afterActions(const std::vector<Json>& actions) {
  if (actions.empty()) return phrases(QString()).front();
  const Json& last = actions.back();
  QString kind;
  if (failedLast(last)) {
    kind = QStringLiteral("failure");
  } else {
    const QString tool = textOf(last, "tool");
    if (tool == u"run" || tool == u"device_run") kind = runKind(textOf(last, "summary").toLower());
    else kind = toolAfterKind(tool).value_or(QString());
  }
  const QStringList list = phrases(kind);
  return list[qsizetype(actions.size() % size_t(list.size()))];
}

namespace {

// A text member equal to `want`, compared where it lies.
bool memberIs(const Json& a, const char* key, std::string_view want) {
  const Json* v = jsonFind(a, key);
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}

}  // namespace

const Json* liveAction(const std::vector<Json>& actions) {
  for (auto it = actions.rbegin(); it != actions.rend(); ++it)
    if (memberIs(*it, "status", "waiting")) return &*it;
  for (auto it = actions.rbegin(); it != actions.rend(); ++it)
    if (memberIs(*it, "status", "running")) return &*it;
  return nullptr;
}

int busyHelpers(const std::vector<Json>& actions) {
  int n = 0;
  for (const Json& a : actions)
    if (memberIs(a, "tool", "helper") && (memberIs(a, "status", "running") || memberIs(a, "status", "waiting"))) ++n;
  return n;
}

QString outputTail(const QString& output) {
  if (output.size() <= 4000) return output;
  QString kept = output.right(4000);
  const qsizetype lf = kept.indexOf(u'\n');
  if (lf >= 0 && lf != kept.size() - 1) kept.remove(0, lf);
  return QStringLiteral("…") + kept;
}

QString liveWhat(const std::vector<Json>& actions, const QString& text, const QDateTime& lastEventAt,
                 const std::optional<QDateTime>& offlineSince, const std::optional<QString>& model,
                 const QDateTime& now, const std::optional<LivePhase>& phase,
                 const std::optional<QString>& thought, std::optional<const Json*> liveOne) {
  const QString who = whoOf(phase, model);

  std::optional<QDateTime> offline = offlineSince;
  if (!offline && lastEventAt.isValid() && between(lastEventAt, now) >= std::chrono::seconds(38))
    offline = lastEventAt;
  if (offline)
    return QStringLiteral("Нет связи с сервером ") + minutes(between(*offline, now)) +
           QStringLiteral(" — переподключаюсь…");

  if (phase) {
    if (const auto stop = phase->sinceStop(now)) {
      if (*stop >= std::chrono::seconds(10))
        return QStringLiteral("Не останавливается уже ") + minutes(*stop) +
               QStringLiteral(" — сервер не отвечает на «Стоп»");
      return QStringLiteral("Останавливаю…");
    }
  }

  const Json* live = liveOne ? *liveOne : liveAction(actions);
  if (!live) {
    if (phase)
      if (auto line = modelSide(*phase, now, who, pickingModel(phase, model))) return *line;
    QString base;
    if (!text.isEmpty()) base = QStringLiteral("Пишу ответ…");
    else if (thought) base = *thought;
    else if (!actions.empty()) base = afterActions(actions);
    else base = QStringLiteral("Думаю…");
    const std::optional<milliseconds> quiet = phase ? phase->quiet(now) : std::nullopt;
    if (quiet && *quiet >= std::chrono::seconds(300))
      return QStringLiteral("Нет вестей от ") + who + " " + minutes(*quiet) + QStringLiteral(" — похоже, завис");
    if (quiet && *quiet >= std::chrono::seconds(90)) return base + QStringLiteral(" без вестей ") + minutes(*quiet);
    return base;
  }

  if (statusOf(*live) == u"waiting") return QStringLiteral("Жду вашего ответа");

  const QString tool = textOf(*live, "tool");
  const QString line = toolLine(tool, textOf(*live, "summary"));
  QString verb;
  if (auto v = toolVerb(tool)) verb = *v;
  else if (!tool.isEmpty()) verb = QStringLiteral("Работаю: ") + toolNoun(tool).value_or(tool);
  else verb = QStringLiteral("Работаю");
  verb = deviceVerb(verb, *live);
  if (tool == u"helper" && !line.isEmpty()) return verb + " " + line + QStringLiteral("…");
  if (!line.isEmpty()) return verb + ": " + line + QStringLiteral("…");
  return verb + QStringLiteral("…");
}

std::optional<std::pair<QString, QString>> liveStatusText(const std::vector<LiveTask>& tasks,
                                                          const QHash<QString, QString>& progress) {
  std::vector<const LiveTask*> active;
  for (const LiveTask& t : tasks)
    if (t.status == u"running" || t.status == u"waiting") active.push_back(&t);
  if (active.empty()) return std::nullopt;
  const LiveTask& first = *active.front();
  QString text = jsTrim(progress.value(first.id));
  QString title = jsTrim(first.title);
  if (title.isEmpty()) title = QStringLiteral("Поручение");
  if (text.isEmpty() && first.status == u"waiting") text = QStringLiteral("ждёт ответа");
  const QString taskLine = text.isEmpty() ? title : title + QStringLiteral(": ") + text;
  return std::pair{taskLine, QStringLiteral("Поручений в работе: ") + QString::number(active.size())};
}

QString liveLineOf(const LiveTurn& live, const QDateTime& now) {
  std::vector<Json> actions;
  actions.reserve(live.actions.size());
  for (const auto& [id, action] : live.actions) actions.push_back(action);
  const auto seqOf = [](const Json& a) {
    const Json* v = jsonFind(a, "seq");
    return v && v->is_number() ? v->get<double>() : 0.0;
  };
  std::stable_sort(actions.begin(), actions.end(),
                   [&](const Json& a, const Json& b) { return seqOf(a) < seqOf(b); });
  std::vector<ActivityStep> steps;
  for (const auto& [n, step] : live.steps) steps.push_back(step);
  return liveWhat(actions, live.text, live.lastEventAt, live.staleSince, live.model, now, live.phase,
                  liveThought(steps, qint64(actions.size())));
}
