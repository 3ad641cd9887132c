#include "assistant/approval_details.h"

#include "core/js_text.h"
#include "core/text_cut.h"

namespace assistant {

namespace {

const Json* present(const Json& request, const char* key) {
  const Json* v = jsonFind(request, key);
  return v && !v->is_null() ? v : nullptr;
}

const Json* either(const Json& request, const char* first, const char* second) {
  const Json* v = present(request, first);
  return v ? v : present(request, second);
}

void addRow(std::vector<DetailRow>& rows, const QString& label, const Json* value,
            bool code = false) {
  if (!value) return;
  QString text = jsTrim(jsonTextForm(*value));
  if (text.isEmpty() || text == QLatin1String("null")) return;
  if (text.size() > 2000) text = cutPrefix(text, 2000) + QStringLiteral("…");
  rows.push_back({label, text, code});
}

void addRow(std::vector<DetailRow>& rows, const QString& label, const QString& value) {
  const Json v = jsonValue(value);
  addRow(rows, label, &v);
}

}  // namespace

std::vector<DetailRow> approvalDetails(const AssistantApproval& a, const std::optional<Json>& given) {
  const Json request = given && given->is_object() ? *given : Json::object();
  std::vector<DetailRow> rows;
  if (!a.what.isEmpty()) addRow(rows, QStringLiteral("Действие"), a.what);
  if (!a.machine.isEmpty()) addRow(rows, QStringLiteral("Машина"), a.machine);
  {
    const Json* tool = present(request, "tool");
    Json value = tool ? *tool : jsonValue(a.tool);
    if (jsonTextForm(value) == QLatin1String("mcp"))
      if (const Json* server = present(request, "server"))
        value = jsonValue(QStringLiteral("mcp · ") + jsonTextForm(*server));
    addRow(rows, QStringLiteral("Инструмент"), &value);
  }
  addRow(rows, QStringLiteral("Команда"), present(request, "command"), true);
  addRow(rows, QStringLiteral("Папка"), present(request, "cwd"));
  addRow(rows, QStringLiteral("Файл"), either(request, "path", "file"));
  addRow(rows, QStringLiteral("Адрес"), either(request, "url", "host"));
  if (const Json* args = either(request, "args", "input"); args && args->is_object())
    for (auto it = args->begin(); it != args->end(); ++it)
      if (it->is_string() || it->is_number()) addRow(rows, QString::fromStdString(it.key()), &*it);
  const bool command =
      std::any_of(rows.begin(), rows.end(), [](const DetailRow& r) { return r.code; });
  if (!command && !a.summary.isEmpty()) addRow(rows, QStringLiteral("Что именно"), a.summary);
  return rows;
}

QString approvalTitle(const AssistantApproval& a) {
  if (a.taskTitle.isEmpty()) return QStringLiteral("Нужно ваше разрешение");
  return QStringLiteral("Поручение «") + a.taskTitle + QStringLiteral("» просит разрешения");
}

QString approvalBriefLine(const AssistantApproval& a) {
  if (a.brief.isEmpty()) return a.what;
  return (a.what.isEmpty() ? QString() : a.what + QStringLiteral(": ")) + a.brief;
}

QString approvalOutcomeLine(const AssistantApproval& a) {
  const QString o = a.outcome.value_or(QString());
  QString line = o == u"allowed"    ? QStringLiteral("Разрешено")
                 : o == u"declined" ? QStringLiteral("Отклонено")
                                    : QStringLiteral("Уже решено");
  if (!a.taskTitle.isEmpty()) line += QStringLiteral(" · ") + a.taskTitle;
  return line;
}

}  // namespace assistant
