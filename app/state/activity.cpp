#include "state/activity.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/text_cut.h"
#include "state/live_phase.h"

namespace {

// ---- View modes ----

struct ViewWords {
  const char* name;
  const char* label;
  const char* description;
};

constexpr ViewWords kViews[] = {
    {"normal", "Обычный",
     "Мысли — текстом по ходу работы (длинные — начало), шаги свёрнуты, готовый ответ — «Работал …» над ним"},
    {"thinking", "С размышлениями", "Мысли модели целиком, без сокращений"},
    {"verbose", "Подробный", "Всё раскрыто: мысли, шаги и вывод идущей команды"},
};

// ---- Kinds of action ----

struct Kind {
  const char* verb;
  // All three forms, or none for a kind said as the phrase alone.
  const char* one;
  const char* few;
  const char* many;
};

enum KindIndex {
  kCommand,
  kRead,
  kFolder,
  kSearch,
  kChange,
  kPage,
  kMemory,
  kHelper,
  kDrive,
  kCalendar,
  kJob,
  kSend,
  kKeyList,
  kKey,
  kCode,
  kTool,
  kReminder,
  kCi,
  kRecording,
  kQueue,
  kOther,
};

constexpr Kind kKinds[] = {
    {"выполнил", "команду", "команды", "команд"},
    {"прочитал", "файл", "файла", "файлов"},
    {"посмотрел", "папку", "папки", "папок"},
    {"выполнил", "поиск", "поиска", "поисков"},
    {"изменил", "файл", "файла", "файлов"},
    {"открыл", "страницу", "страницы", "страниц"},
    {"заглянул в прошлые разговоры", nullptr, nullptr, nullptr},
    {"запустил", "помощника", "помощников", "помощников"},
    {"поработал с Google Диском", nullptr, nullptr, nullptr},
    {"поработал с календарём", nullptr, nullptr, nullptr},
    {"запустил", "задание", "задания", "заданий"},
    {"прислал", "файл", "файла", "файлов"},
    {"посмотрел список ключей", nullptr, nullptr, nullptr},
    {"запросил", "ключ", "ключа", "ключей"},
    {"запросил", "код", "кода", "кодов"},
    {"запросил", "инструмент", "инструмента", "инструментов"},
    {"поставил", "напоминание", "напоминания", "напоминаний"},
    {"отдал на проверку CI", nullptr, nullptr, nullptr},
    {"распознал", "запись", "записи", "записей"},
    {"подождал очереди", nullptr, nullptr, nullptr},
    {"использовал", "инструмент", "инструмента", "инструментов"},
};

struct ToolKind {
  const char* tool;
  KindIndex kind;
};

constexpr ToolKind kToolKinds[] = {
    {"run", kCommand},
    {"device_run", kCommand},
    {"read_file", kRead},
    {"device_read", kRead},
    {"device_fetch", kRead},
    {"google_read", kRead},
    {"google_cells", kRead},
    {"list_files", kFolder},
    {"device_files", kFolder},
    {"device_list", kFolder},
    {"search_files", kSearch},
    {"device_search", kSearch},
    {"write_file", kChange},
    {"edit_file", kChange},
    {"device_write", kChange},
    {"device_edit", kChange},
    {"device_put", kChange},
    {"web_fetch", kPage},
    {"weather", kPage},
    {"youtube_transcript", kPage},
    {"search_memory", kMemory},
    {"read_chat", kMemory},
    {"search_chat", kMemory},
    {"helper", kHelper},
    {"google_files", kDrive},
    {"google_create", kDrive},
    {"google_folder", kDrive},
    {"google_update", kDrive},
    {"google_delete", kDrive},
    {"calendar_calendars", kCalendar},
    {"calendar_list", kCalendar},
    {"calendar_create", kCalendar},
    {"calendar_update", kCalendar},
    {"calendar_delete", kCalendar},
    {"job_start", kJob},
    {"job_wait", kJob},
    {"job_status", kJob},
    {"job_stop", kJob},
    {"job_list", kJob},
    {"send_file", kSend},
    {"telegram_file", kSend},
    {"vault_list", kKeyList},
    {"vault_request", kKey},
    {"ask_user_input", kCode},
    {"tool_request", kTool},
    {"remind", kReminder},
    {"watch", kReminder},
    {"reminders", kReminder},
    {"ci_submit", kCi},
    {"ci_status", kCi},
    {"ci_restart", kCi},
    {"transcribe_audio", kRecording},
    {"queue", kQueue},
};

KindIndex kindOf(const QString& tool) {
  for (const ToolKind& t : kToolKinds)
    if (tool == QLatin1String(t.tool)) return t.kind;
  return kOther;
}

// The phrase of a kind for a count.
QString say(KindIndex index, qint64 n) {
  const Kind& k = kKinds[index];
  const QString verb = QString::fromUtf8(k.verb);
  if (!k.one) return verb;
  if (n == 1) return verb + QLatin1Char(' ') + QString::fromUtf8(k.one);
  return verb + QLatin1Char(' ') +
         ruCount(n, QString::fromUtf8(k.one), QString::fromUtf8(k.few), QString::fromUtf8(k.many));
}

QString stepCount(qint64 n) { return ruCount(n, QStringLiteral("шаг"), QStringLiteral("шага"), QStringLiteral("шагов")); }

QString capitalized(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// A member as text: "" when absent or null, other values printed.
QString textOf(const Json& action, const char* key) {
  const Json* v = jsonFind(action, key);
  if (!v || v->is_null()) return {};
  return jsonTextForm(*v);
}

bool blank(const QString& text) { return jsTrim(text).isEmpty(); }

// White space as JavaScript's \s and trim see it.
bool jsSpace(QChar c) { return (c.isSpace() && c != QChar(0x85)) || c == QChar(0xFEFF); }

qint64 seqOf(const Json& action) { return jsonWhole(action, "seq").value_or(0); }

// Non-plan steps with text, by position and number.
std::vector<ActivityStep> flowSteps(const std::vector<ActivityStep>& all) {
  std::vector<ActivityStep> flow;
  for (const ActivityStep& s : all)
    if (!s.isPlan() && !blank(s.text)) flow.push_back(s);
  std::stable_sort(flow.begin(), flow.end(), [](const ActivityStep& a, const ActivityStep& b) {
    return a.after != b.after ? a.after < b.after : a.n < b.n;
  });
  return flow;
}

// ---- Thoughts ----

const QRegularExpression& headingLine() {
  static const QRegularExpression re(
      QStringLiteral("^[ \\t]*(?:\\*\\*([^*\\n]{2,200})\\*\\*|#{1,6}[ \\t]+([^\\n]{2,200}?))[ \\t]*:?[ \\t]*$"),
      QRegularExpression::MultilineOption);
  return re;
}

QString headingPhrase(const QRegularExpressionMatch& m) {
  return m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
}

QString plain(QString text) {
  static const QRegularExpression bold(QStringLiteral("\\*\\*([^*\\n]+)\\*\\*"));
  static const QRegularExpression code(QStringLiteral("`([^`\\n]+)`"));
  text.replace(bold, QStringLiteral("\\1"));
  text.replace(code, QStringLiteral("\\1"));
  return jsTrim(text);
}

}  // namespace

// ---- ActivityView ----

ActivityView ActivityView::parse(const QString& name) {
  for (Mode m : all)
    if (name == QLatin1String(kViews[m].name)) return m;
  return normal;
}

QString ActivityView::name() const { return QString::fromUtf8(kViews[mode].name); }
QString ActivityView::label() const { return QString::fromUtf8(kViews[mode].label); }
QString ActivityView::description() const { return QString::fromUtf8(kViews[mode].description); }

// ---- Timeline ----

QString ThoughtItem::text() const {
  QStringList parts;
  for (const ActivityStep& s : steps) {
    const QString t = jsTrim(s.text);
    if (!t.isEmpty()) parts << t;
  }
  return parts.join(QStringLiteral("\n\n"));
}

bool ThoughtItem::going() const { return !steps.empty() && !steps.back().secs; }

bool ThoughtItem::partial() const {
  return std::any_of(steps.begin(), steps.end(), [](const ActivityStep& s) { return s.partial(); });
}

std::vector<TimelineItem> buildTimeline(const std::vector<ActivityStep>& steps, const Json& actions) {
  std::vector<const Json*> ordered;
  if (actions.is_array())
    for (const Json& a : actions)
      if (a.is_object()) ordered.push_back(&a);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Json* a, const Json* b) { return seqOf(*a) < seqOf(*b); });

  std::vector<TimelineItem> items;
  const ActivityStep* plan = nullptr;
  for (const ActivityStep& s : steps)
    if (s.isPlan() && !blank(s.text)) plan = &s;
  if (plan) items.push_back(PlanItem{*plan});

  const std::vector<ActivityStep> flow = flowSteps(steps);
  size_t next = 0;
  bool groupOpen = false;
  auto place = [&](const ActivityStep& s) {
    groupOpen = false;
    if (!s.thinking()) {
      items.push_back(NoteItem{s});
    } else if (!items.empty() && std::holds_alternative<ThoughtItem>(items.back())) {
      std::get<ThoughtItem>(items.back()).steps.push_back(s);
    } else {
      items.push_back(ThoughtItem{{s}});
    }
  };

  for (const Json* action : ordered) {
    const qint64 seq = seqOf(*action);
    while (next < flow.size() && flow[next].after < seq) place(flow[next++]);
    if (jsonString(*action, "status") == QLatin1String("waiting")) {
      items.push_back(CardItem{*action});
      groupOpen = false;
    } else if (groupOpen) {
      std::get<GroupItem>(items.back()).actions.push_back(*action);
    } else {
      items.push_back(GroupItem{{*action}});
      groupOpen = true;
    }
  }
  while (next < flow.size()) place(flow[next++]);
  return items;
}

std::vector<Json> actionsOf(const std::vector<TimelineItem>& items) {
  std::vector<Json> out;
  for (const TimelineItem& item : items) {
    if (const auto* g = std::get_if<GroupItem>(&item)) out.insert(out.end(), g->actions.begin(), g->actions.end());
    if (const auto* c = std::get_if<CardItem>(&item)) out.push_back(c->action);
  }
  return out;
}

// ---- Summaries ----

QString groupSummary(const std::vector<Json>& actions) {
  if (actions.empty()) return {};

  const Json* running = nullptr;
  for (const Json& a : actions)
    if (jsonString(a, "status") == QLatin1String("running")) running = &a;
  if (running) {
    const QString verb =
        deviceVerb(toolVerb(textOf(*running, "tool")).value_or(QStringLiteral("Работаю")), *running);
    const QString detail = actionDetail(*running);
    return detail.isEmpty() ? verb + QStringLiteral("…") : verb + QStringLiteral(": ") + detail;
  }

  if (actions.size() == 1) {
    const KindIndex kind = kindOf(textOf(actions.front(), "tool"));
    const QString detail = actionDetail(actions.front());
    if (detail.isEmpty()) return capitalized(say(kind, 1));
    // A file name stands in for the noun.
    const QString head = (kind == kRead || kind == kChange) ? QString::fromUtf8(kKinds[kind].verb) : say(kind, 1);
    return capitalized(head + QLatin1Char(' ') + detail);
  }

  std::vector<std::pair<KindIndex, qint64>> counts;
  for (const Json& a : actions) {
    const KindIndex kind = kindOf(textOf(a, "tool"));
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == kind; });
    if (it == counts.end())
      counts.emplace_back(kind, 1);
    else
      ++it->second;
  }
  QStringList phrases;
  qint64 rest = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i < 3)
      phrases << say(counts[i].first, counts[i].second);
    else
      rest += counts[i].second;
  }
  QString line;
  if (rest > 0) {
    line = phrases.join(QStringLiteral(", ")) + QStringLiteral(" и ещё ") + stepCount(rest);
  } else if (phrases.size() == 3) {
    line = phrases[0] + QStringLiteral(", ") + phrases[1] + QStringLiteral(" и ") + phrases[2];
  } else {
    line = phrases.join(QStringLiteral(" и "));
  }
  return capitalized(line);
}

QString actionDetail(const Json& action) {
  const QString tool = textOf(action, "tool");
  QString d = jsTrim(toolLine(tool, textOf(action, "summary")));

  static const QRegularExpression tag(QStringLiteral("^\\[[^\\]\\n]+\\] ?"));
  static const QRegularExpression label(QStringLiteral(
      "^[^:\\n]{1,80}: (?=(читает|пишет|правит|ищет|файлы|записать|изменить|открыть|выполнить) )"));
  static const QRegularExpression verb(
      QStringLiteral("^(читает|пишет|правит|ищет|смотрит файлы|файлы|записать файл|изменить|открыть) "));
  d.remove(tag);
  d.remove(label);
  d.remove(verb);

  const KindIndex kind = kindOf(tool);
  if (kind == kRead || kind == kChange) {
    qsizetype end = 0;
    while (end < d.size() && !jsSpace(d[end])) ++end;
    const QString word = d.left(end);
    QString name = word;
    const QStringList segments = word.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!segments.isEmpty()) name = segments.back();
    if (!name.isEmpty()) d = name;
  }

  constexpr qsizetype kMax = 60;
  return cutWithEllipsis(d, kMax);
}

bool failed(const Json& action) {
  const std::optional<QString> status = jsonString(action, "status");
  if (status == QLatin1String("failed") || status == QLatin1String("declined")) return true;
  const Json* code = jsonFind(action, "exit_code");
  return code && code->is_number() && code->get<double>() != 0.0;
}

std::optional<QString> activityHeader(qint64 actionCount, const std::vector<ActivityStep>& steps,
                                      std::optional<std::chrono::milliseconds> duration) {
  std::vector<const ActivityStep*> shown;
  for (const ActivityStep& s : steps)
    if (!s.isPlan() && (!blank(s.text) || s.textLen.value_or(0) >= 1)) shown.push_back(&s);
  const bool noActions = actionCount <= 0;
  if (noActions && shown.empty()) return std::nullopt;

  if (noActions && std::all_of(shown.begin(), shown.end(), [](const ActivityStep* s) { return s->thinking(); })) {
    double sum = 0;
    for (const ActivityStep* s : shown) sum += s->secs.value_or(0);
    if (!(sum >= 1)) return QStringLiteral("Думал");
    return QStringLiteral("Думал ") + tookShortSeconds(std::round(sum));
  }

  QString line = QStringLiteral("Работал");
  if (duration && *duration >= std::chrono::seconds(1)) line += QLatin1Char(' ') + tookShort(*duration);
  if (actionCount > 0) line += QStringLiteral(" · ") + stepCount(actionCount);
  return line;
}

// ---- Thoughts ----

QString thoughtMarkdown(const QString& text) {
  const QString trimmed = jsTrim(text);
  QString out;
  qsizetype from = 0;
  QRegularExpressionMatchIterator it = headingLine().globalMatch(trimmed);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += trimmed.mid(from, m.capturedStart(0) - from);
    out += QStringLiteral("\n**") + plain(headingPhrase(m)) + QStringLiteral("**\n");
    from = m.capturedEnd(0);
  }
  out += trimmed.mid(from);
  static const QRegularExpression breaks(QStringLiteral("\\n{3,}"));
  out.replace(breaks, QStringLiteral("\n\n"));
  return jsTrim(out);
}

std::optional<QString> thoughtHeading(const QString& text) {
  std::optional<QString> heading;
  QRegularExpressionMatchIterator it = headingLine().globalMatch(text);
  while (it.hasNext()) heading = headingPhrase(it.next());
  if (!heading) return std::nullopt;
  return plain(*heading);
}

std::optional<QString> liveThought(const std::vector<ActivityStep>& steps, qint64 actionCount) {
  const std::vector<ActivityStep> flow = flowSteps(steps);
  if (flow.empty()) return std::nullopt;
  const ActivityStep& last = flow.back();
  if (!last.thinking() || last.after < actionCount) return std::nullopt;
  const std::optional<QString> heading = thoughtHeading(last.text);
  if (!heading) return std::nullopt;
  static const QRegularExpression closed(QStringLiteral("[.!?…:]$"));
  if (heading->contains(closed)) return heading;
  return *heading + QStringLiteral("…");
}

// ---- Durations ----

namespace {

QString tookWholeSeconds(qint64 s) {
  if (s < 0) s = 0;
  if (s < 60) return QString::number(s) + QStringLiteral(" с");
  if (s >= 3600)
    return QString::number(s / 3600) + QStringLiteral(" ч ") +
           QStringLiteral("%1").arg(s % 3600 / 60, 2, 10, QLatin1Char('0')) + QStringLiteral(" мин");
  QString out = QString::number(s / 60) + QStringLiteral(" мин");
  if (s % 60 >= 1) out += QLatin1Char(' ') + QString::number(s % 60) + QStringLiteral(" с");
  return out;
}

}  // namespace

QString tookShort(std::chrono::milliseconds duration) {
  return tookWholeSeconds(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

QString tookShortSeconds(double seconds) {
  if (!(seconds > 0)) return tookWholeSeconds(0);
  // Held below the largest whole number of seconds.
  return tookWholeSeconds(seconds >= 9.0e18 ? qint64(9.0e18) : qint64(std::trunc(seconds)));
}
