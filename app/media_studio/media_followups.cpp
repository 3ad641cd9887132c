#include "media_studio/media_followups.h"

#include "core/js_text.h"

namespace media_card {

QString repeatKey(const QString& jobId, const std::optional<QString>& model) {
  return model ? jobId + u'#' + *model : jobId;
}

std::optional<MediaMode> menuMode(const MediaJob& job, const std::optional<MediaCatalog>& catalog) {
  if (!catalog) return std::nullopt;
  if (auto m = catalog->mode(job.mode)) return m;
  if (job.kind == QLatin1String("image")) return catalog->mode(QStringLiteral("image.create"));
  return std::nullopt;
}

QString modelPriceWord(const MediaModel& m) {
  if (m.billingKind == QLatin1String("subscription")) return QStringLiteral("без доплаты");
  if (m.billingKind == QLatin1String("included") || m.gateway == QLatin1String("local"))
    return QStringLiteral("на сервере");
  if (m.tags.contains(QStringLiteral("free"))) return QStringLiteral("бесплатно");
  // A missing amount counts as not nothing.
  if (m.estimateUsd.value_or(-1) != 0 && m.priceUsd.value_or(-1) != 0) return m.priceText;
  return QStringLiteral("бесплатно");
}

QList<MacMenuItem<QString>> modelMenuItems(const MediaJob& job, const std::optional<MediaMode>& mode) {
  const bool image = job.kind == QLatin1String("image");
  QList<MacMenuItem<QString>> items;
  items.append(MacMenuItem<QString>::header(image ? QStringLiteral("Нарисовать другой моделью")
                                                  : QStringLiteral("Выбрать другую модель")));
  std::vector<MediaModel> ready;
  if (mode)
    for (const MediaModel& m : mode->models)
      if (m.ready) ready.push_back(m);
  const QString current = job.gateway + u':' + job.model;
  int shown = 0;
  for (const MediaModel& m : ready) {
    if (shown == kMenuModels) break;
    ++shown;
    MacMenuItem<QString> row;
    row.label = m.title;
    row.value = m.id;
    row.icon = QStringLiteral("sparkles");
    row.checked = m.id == current;
    QStringList hint;
    for (const QString& part : {gatewayName(m.gateway), row.checked ? QStringLiteral("текущая") : QString(),
                                modelPriceWord(m)})
      if (!part.isEmpty()) hint << part;
    if (!hint.isEmpty()) row.hint = hint.join(QStringLiteral(" · "));
    items.append(row);
  }
  if (int(ready.size()) > shown) {
    MacMenuItem<QString> all;
    all.label = QStringLiteral("Все модели (") + QString::number(ready.size()) + QStringLiteral(")…");
    all.value = QStringLiteral("_all");
    all.icon = QStringLiteral("list");
    all.hint = QStringLiteral("Полный список с ценами и возможностями");
    items.append(all);
  }
  if (shown > 0) items.append(MacMenuItem<QString>::divider());
  MacMenuItem<QString> studio;
  studio.label = QStringLiteral("Изменить описание в студии…");
  studio.value = QStringLiteral("_studio");
  studio.icon = QStringLiteral("sliders-horizontal");
  studio.hint = image ? QStringLiteral("Открыть настройки режима Фото") : QStringLiteral("Открыть настройки режима");
  items.append(studio);
  return items;
}

std::vector<std::pair<QString, QString>> moreMenuEntries(const MediaJob& job) {
  const bool image = job.kind == QLatin1String("image");
  std::vector<std::pair<QString, QString>> out;
  if (image) {
    out.emplace_back(QStringLiteral("Копировать фото"), QStringLiteral("copy_image"));
    out.emplace_back(QStringLiteral("Убрать фон"), QStringLiteral("background"));
    out.emplace_back(QStringLiteral("Улучшить качество"), QStringLiteral("enhance"));
  }
  out.emplace_back(QStringLiteral("Обсудить с ИИ"), QStringLiteral("discuss"));
  if (!jsTrim(job.prompt).isEmpty()) out.emplace_back(QStringLiteral("Скопировать промпт"), QStringLiteral("copy_prompt"));
  return out;
}

bool repeatNeedsNoQuestion(const MediaQuote& q, double autoUsd) {
  if (q.requiresConfirmation || !q.warnings.isEmpty()) return false;
  if (q.estimateUsd && *q.estimateUsd <= autoUsd) return true;
  return q.billingKind == QLatin1String("subscription") || q.billingKind == QLatin1String("included");
}

QString repeatTitle(const MediaJob& job, bool otherModel) {
  if (otherModel)
    return job.kind == QLatin1String("image") ? QStringLiteral("Нарисовать другой моделью?")
                                              : QStringLiteral("Повторить другой моделью?");
  return job.failed() || job.canceled() ? QStringLiteral("Повторить задание?") : QStringLiteral("Создать ещё вариант?");
}

QString repeatMessage(const MediaQuote& q) {
  QString message = q.modelTitle + QStringLiteral(" · ") + gatewayName(q.gateway);
  if (const QString price = q.priceLabel(); !price.isEmpty()) message += u'\n' + price;
  for (const QString& w : q.warnings) message += u'\n' + w;
  return message;
}

}  // namespace media_card
