#include "state/live_phase.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/js_text.h"
#include "core/server_words.h"

namespace {

std::optional<double> secondsOf(const Json& event, const char* key) {
  const Json* v = jsonFind(event, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) throw std::invalid_argument(std::string("phase: \"") + key + "\" is not a number");
  return v->get<double>();
}

struct ToolWords {
  const char* tool;
  const char* verb;
  const char* noun;
  const char* after;
};

// clang-format off
constexpr ToolWords kTools[] = {
  {"image_generate", "Создаю изображение", "изображение", nullptr},
  {"video_generate", "Создаю видео", "видео", nullptr},
  {"audio_generate", "Создаю или расшифровываю звук", "музыка и звук", nullptr},
  {"media_models", "Проверяю модели для задачи", "модели для задачи", nullptr},
  {"media_status", "Проверяю результат генерации", "результат генерации", nullptr},
  {"run", "Выполняю", "команда", "command"},
  {"read_file", "Читаю", "читает", "read"},
  {"write_file", "Пишу", "пишет", "write"},
  {"edit_file", "Правлю", "правит", "write"},
  {"list_files", "Смотрю файлы", "файлы", "read"},
  {"search_files", "Ищу", "поиск", "read"},
  {"web_fetch", "Открываю страницу", "страница", "web"},
  {"vault_list", "Смотрю ключи", "ключи", nullptr},
  {"device_list", "Смотрю папки компьютеров", "компьютеры", "read"},
  {"device_files", "Смотрю файлы на @", "компьютер: файлы", "read"},
  {"device_read", "Читаю на @", "компьютер: читает", "read"},
  {"device_search", "Ищу на @", "компьютер: поиск", "read"},
  {"device_fetch", "Копирую с @", "компьютер → сервер", "read"},
  {"device_write", "Пишу на @", "компьютер: пишет", "write"},
  {"device_edit", "Правлю на @", "компьютер: правит", "write"},
  {"device_put", "Копирую на @", "сервер → компьютер", "write"},
  {"device_run", "Выполняю на @", "компьютер: команда", "command"},
  {"device_open", "Открываю на @", "компьютер: открыть", nullptr},
  {"youtube_transcript", "Читаю расшифровку YouTube", "YouTube", "web"},
  {"transcribe_audio", "Распознаю речь", "распознаёт речь", nullptr},
  {"tool_request", "Прошу инструмент", "инструмент для всех", nullptr},
  {"vault_request", "Прошу ключ", "нужен ключ", nullptr},
  {"ask_user_input", "Жду код от вас", "ждёт код", nullptr},
  {"queue", "Жду очереди", "очередь", nullptr},
  {"read_chat", "Перечитываю чат", "перечитывает чат", "memory"},
  {"search_chat", "Ищу в чате", "ищет в чате", "memory"},
  {"helper", "Работает помощник", "помощник", "helper"},
  {"search_memory", "Ищу в прошлых чатах", "ищет в памяти", "memory"},
  {"telegram_file", "Отправляю в Telegram", "в Telegram", nullptr},
  {"job_start", "Запускаю задание", "задание", "run"},
  {"job_wait", "Жду", "ждёт", "run"},
  {"job_status", "Проверяю задание", "задание", "run"},
  {"job_stop", "Останавливаю", "останавливает", nullptr},
  {"job_list", "Смотрю задания", "задания", nullptr},
  {"send_file", "Присылаю", "присылает", nullptr},
  {"browser_open", "Открываю в браузере", "браузер", "web"},
  {"browser_read", "Читаю страницу", "браузер: читает", "web"},
  {"browser_click", "Нажимаю на странице", "браузер: нажимает", "web"},
  {"browser_type", "Ввожу на странице", "браузер: вводит", "web"},
  {"browser_screenshot", "Смотрю на страницу", "браузер: снимок", "web"},
  {"browser_back", "Возвращаюсь назад", "браузер: назад", "web"},
  {"browser_close", "Закрываю браузер", "закрывает браузер", "web"},
  {"browser_handoff", "Жду, пока вы пройдёте вход", "ждёт вашего входа", "web"},
  {"calendar_calendars", "Смотрю календари", "календари", "calendar"},
  {"calendar_list", "Смотрю календарь", "события календаря", "calendar"},
  {"calendar_create", "Создаю событие", "создание события", "calendar"},
  {"calendar_update", "Меняю событие", "изменение события", "calendar"},
  {"calendar_delete", "Удаляю событие", "удаление события", "calendar"},
  {"weather", nullptr, nullptr, "web"},
};
// clang-format on

const ToolWords* wordsOf(const QString& tool) {
  for (const ToolWords& w : kTools)
    if (tool == QLatin1String(w.tool)) return &w;
  return nullptr;
}

std::optional<QString> column(const QString& tool, const char* ToolWords::*field) {
  const ToolWords* w = wordsOf(tool);
  if (!w || !(w->*field)) return std::nullopt;
  return QString::fromUtf8(w->*field);
}

}  // namespace

LivePhase LivePhase::fromJson(const Json& event, const QDateTime& receivedAt) {
  LivePhase p;
  if (const Json* v = jsonFind(event, "phase"); v && !v->is_null()) {
    if (!v->is_string()) throw std::invalid_argument("phase: \"phase\" is not a text");
    p._phase = QString::fromStdString(v->get<std::string>());
  }
  if (const Json* v = jsonFind(event, "info"); v && !v->is_null()) {
    if (!v->is_object()) throw std::invalid_argument("phase: \"info\" is not a map");
    p._info = *v;
  }
  p._forSeconds = secondsOf(event, "for_s");
  p._quietSeconds = secondsOf(event, "quiet_s");
  p._stopSeconds = secondsOf(event, "stop_s");
  p._receivedAt = receivedAt;
  return p;
}

std::optional<LivePhase> LivePhase::tryFromJson(const Json& event, const QDateTime& receivedAt) {
  try {
    return fromJson(event, receivedAt);
  } catch (const std::invalid_argument&) {
    // An event of another kind is no phase; the caller skips it.
    return std::nullopt;
  }
}

std::optional<std::chrono::milliseconds> LivePhase::_age(std::optional<double> seconds,
                                                         const QDateTime& now) const {
  if (!seconds) return std::nullopt;
  // Each part is held within half the range, so their sum cannot overflow.
  constexpr double kBound = 4.5e18;
  const double ms = std::round(*seconds * 1000.0);
  const qint64 reported = std::isnan(ms) ? 0 : qint64(std::clamp(ms, -kBound, kBound));
  const qint64 passed = std::clamp(_receivedAt.msecsTo(now), qint64(-kBound), qint64(kBound));
  const qint64 total = reported + passed;
  return std::chrono::milliseconds(total);
}

std::optional<QString> toolVerb(const QString& tool) { return column(tool, &ToolWords::verb); }
std::optional<QString> toolNoun(const QString& tool) { return column(tool, &ToolWords::noun); }
std::optional<QString> toolAfterKind(const QString& tool) { return column(tool, &ToolWords::after); }

QString toolLine(const QString& tool, const QString& summary) {
  QString line;
  bool found = false;
  for (const QString& raw : summary.split(QLatin1Char('\n'))) {
    const QString t = jsTrim(raw);
    if (!t.isEmpty() && !t.startsWith(serverwords::kFolderLine)) {
      line = t;
      found = true;
      break;
    }
  }
  if (!found) line = jsTrim(summary);

  const std::optional<QString> noun = toolNoun(tool);
  if (!noun) return line;
  static const QRegularExpression tag(QStringLiteral("^\\[[^\\]\\n]+\\]( |$)"));
  QString prefix;
  if (line.startsWith(u'[')) {
    const QRegularExpressionMatch m = tag.match(line);
    if (m.hasMatch()) prefix = m.captured(0);
  }
  const QString rest = line.mid(prefix.size());
  const QString lower = rest.toLower();
  if (!prefix.isEmpty() && lower == *noun) return jsTrim(prefix);
  QStringList candidates;
  if (!prefix.isEmpty()) candidates << *noun + QStringLiteral(": ");
  candidates << *noun + QLatin1Char(' ');
  for (const QString& c : candidates)
    if (lower.startsWith(c)) return prefix + rest.mid(c.size());
  return line;
}

QString deviceFolder(const Json& action) {
  const Json* keys = jsonFind(action, "secrets_used");
  if (!keys || !keys->is_array()) return {};
  for (const Json& key : *keys) {
    const QString text = jsonTextForm(key);
    if (!text.startsWith(QLatin1String("dev:"))) continue;
    static const QRegularExpression mode(QStringLiteral(":[a-z_]+:[^:/]*$"));
    QString folder = text.mid(4);
    folder.remove(mode);
    return jsTrim(folder);
  }
  return {};
}

QString deviceVerb(const QString& verb, const Json& action) {
  const qsizetype at = verb.indexOf(QLatin1Char('@'));
  if (at < 0) return verb;
  QString name = deviceFolder(action);
  const qsizetype slash = name.indexOf(QLatin1Char('/'));
  if (slash > 0) name = jsTrim(name.left(slash));
  if (name.isEmpty())
    name = verb.contains(serverwords::kFromDevice) ? QStringLiteral("компьютера") : QStringLiteral("компьютере");
  QString out = verb;
  out.replace(at, 1, name);
  return out;
}

std::optional<QString> machineOfKeys(const Json& keys) {
  if (!keys.is_array()) return std::nullopt;
  for (const Json& key : keys) {
    const QString text = jsonTextForm(key);
    if (!text.startsWith(QLatin1String("dev:"))) continue;
    const qsizetype at = text.lastIndexOf(QLatin1String("/work:all:"));
    if (at > 4) return text.mid(4, at - 4);
  }
  return std::nullopt;
}
