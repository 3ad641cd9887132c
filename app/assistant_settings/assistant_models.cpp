#include "assistant_settings/assistant_models.h"

#include "model_picker/model_choice.h"

namespace assistant_settings {

namespace {

struct ServiceRole {
  const char* role;
  const char* title;
  const char* subtitle;
};

constexpr ServiceRole kServiceRoles[] = {
    {"check", "Проверка поручений", "Быстро сверяет итог поручения с просьбой"},
    {"guard", "Страж действий", "Решает, нужна ли карточка, если вы сами просили действие"},
    {"facts", "Проверка фактов", "Выбирает цифры и цитаты отчёта для сверки с источниками"},
    {"dream", "Ночная консолидация", "Склеивает заметки и пишет портрет по ночам"},
    {"podcast", "Аудио-подкаст", "Пишет сценарий диалога двух ведущих"},
};

QString u(const char* text) { return QString::fromUtf8(text); }

// A model setting that names a model: not absent, empty or "auto".
std::optional<QString> chosen(const Json& settings, const char* key) {
  const Json* v = jsonFind(settings, key);
  if (!v || v->is_null()) return std::nullopt;
  const QString id = jsonTextForm(*v);
  if (id.isEmpty() || id == QLatin1String("auto")) return std::nullopt;
  return id;
}

}  // namespace

QString shortLabel(const Json& models, const std::optional<QString>& id) {
  if (!id || id->isEmpty()) return {};
  if (models.is_array())
    for (const Json& m : models)
      if (m.is_object() && jsonMemberText(m, "id") == *id)
        return shortModel(oneLineLabel(jsonNonEmpty(m, "label").value_or(*id)));
  return oneLineLabel(*id);
}

QString chainValue(const AssistantInfo& info, const Json& models, const QString& role) {
  const std::vector<AssistantChainModel> chain = info.chainOf(role);
  if (!chain.empty()) {
    QStringList labels;
    for (std::size_t i = 0; i < chain.size() && i < 3; ++i) labels << shortModel(oneLineLabel(chain[i].label));
    QString out = QStringLiteral("Цепочка · ") + labels.join(QStringLiteral(" → "));
    if (chain.size() > 3) out += QStringLiteral(" → …");
    return out;
  }
  if (const auto rec = info.recommendedFor(role)) return QStringLiteral("Цепочка · ") + shortLabel(models, rec);
  return QStringLiteral("Цепочка");
}

std::vector<ModelRowSpec> modelRows(const AssistantInfo& info, const Json& models) {
  const Json& s = info.settings.raw;
  std::vector<ModelRowSpec> rows;
  const auto sheetOf = [&](const ModelRowSpec& row, const char* key, std::optional<QString> autoValue,
                           QString autoLabel, std::optional<QString> autoNote, std::optional<QString> recommended,
                           bool agentOnly) {
    ModelSheetArgs a;
    a.title = row.title;
    const std::optional<QString> set = chosen(s, key);
    a.current = set ? set : autoValue;
    a.autoValue = std::move(autoValue);
    a.autoLabel = std::move(autoLabel);
    a.autoNote = std::move(autoNote);
    a.recommendedId = std::move(recommended);
    a.agentOnly = agentOnly;
    a.models = models;
    return a;
  };
  const auto automaticRow = [&](const char* key, const char* title, QString subtitle, const QString& role) {
    ModelRowSpec row;
    row.key = u(key);
    row.title = u(title);
    row.subtitle = std::move(subtitle);
    const auto rec = info.recommendedFor(role);
    const QString recLabel = shortLabel(models, rec);
    if (const auto set = chosen(s, key)) row.value = shortLabel(models, set);
    else row.value = rec ? QStringLiteral("Авто · ") + recLabel : QStringLiteral("Авто");
    row.sheet = sheetOf(row, key, std::nullopt, QStringLiteral("Авто"),
                        rec ? QStringLiteral("Рекомендация сервера: ") + recLabel : QStringLiteral("Подбор сервера"),
                        rec, true);
    rows.push_back(std::move(row));
  };

  automaticRow("chat_model", "Диалог", QStringLiteral("Отвечает в чате помощника"), QStringLiteral("chat"));
  if (s.contains("worker_model")) {
    const std::optional<QString> dialogue = chosen(s, "chat_model") ? chosen(s, "chat_model")
                                                                    : info.recommendedFor(QStringLiteral("chat"));
    const QString dialogueLabel = shortLabel(models, dialogue);
    ModelRowSpec row;
    row.key = QStringLiteral("worker_model");
    row.title = QStringLiteral("Исполнитель поручений");
    row.subtitle = QStringLiteral("Выполняет поручения помощника в фоне");
    if (const auto set = chosen(s, "worker_model")) row.value = shortLabel(models, set);
    else row.value = dialogue ? QStringLiteral("Как в диалоге (") + dialogueLabel + QStringLiteral(")") : QStringLiteral("Как в диалоге");
    row.sheet = sheetOf(row, "worker_model", std::nullopt, QStringLiteral("Как в диалоге"),
                        dialogue ? std::optional<QString>(QStringLiteral("Сейчас: ") + dialogueLabel) : std::nullopt,
                        std::nullopt, true);
    rows.push_back(std::move(row));
  }
  automaticRow("voice_model", "Голос",
               info.settings.liveVoice() ? QStringLiteral("Запасная модель, если живой голос (Grok) отключён")
                                         : QStringLiteral("Отвечает в режиме «Разговор»: коротко и быстро"),
               QStringLiteral("voice"));

  const auto backgroundRow = [&](const QString& role, const QString& title, const QString& subtitle) {
    const std::string key = (role + QStringLiteral("_model")).toStdString();
    ModelRowSpec row;
    row.key = QString::fromStdString(key);
    row.title = title;
    row.subtitle = subtitle;
    row.background = true;
    const QString chain = chainValue(info, models, role);
    const auto set = chosen(s, key.c_str());
    row.value = set ? shortLabel(models, set) : chain;
    row.sheet = sheetOf(row, key.c_str(), QStringLiteral("auto"), QStringLiteral("Цепочка по умолчанию"), chain,
                        info.recommendedFor(role), false);
    rows.push_back(std::move(row));
  };
  backgroundRow(QStringLiteral("triage"), QStringLiteral("Сортировка"), QStringLiteral("Решает, что важно"));
  backgroundRow(QStringLiteral("digest"), QStringLiteral("Сводки"), QStringLiteral("Пишет утренние и вечерние сводки"));
  if (s.contains("learn_model"))
    backgroundRow(QStringLiteral("learn"), QStringLiteral("Обучение"),
                  QStringLiteral("Собирает заметки и предложения навыков"));
  for (const ServiceRole& r : kServiceRoles)
    if (s.contains(std::string(r.role) + "_model")) backgroundRow(u(r.role), u(r.title), u(r.subtitle));
  return rows;
}

}  // namespace assistant_settings
