#include "usage/models_groups.h"

#include <QStringList>

#include "api/providers.h"
#include "core/js_text.h"
#include "core/ru_plural.h"

namespace models {

namespace {

// The provider's model records that are objects, in order; they stay the provider's.
QList<const Json*> modelMaps(const Json& provider) {
  QList<const Json*> out;
  if (const Json* list = jsonFind(provider, "models"); list && list->is_array()) {
    out.reserve(qsizetype(list->size()));
    for (const Json& m : *list)
      if (m.is_object()) out << &m;
  }
  return out;
}

QString modelKey(const Json& model) { return jsonMemberText(model, "id"); }

}  // namespace

bool shownByRecord(const Json& model) {
  const Json* v = jsonFind(model, "visible");
  return !(v && v->is_boolean() && !v->get<bool>());
}

ProviderReach providerReach(const Json& provider) {
  const QString state = jsonText(provider, "state");
  if (state == u"available" || state == u"busy") return ProviderReach::ready;
  if (state == u"not_connected" || state == u"disabled") return ProviderReach::signedOut;
  if (state == u"unsupported") return ProviderReach::refused;
  return ProviderReach::unreachable;
}

QString providerReachText(const Json& provider) {
  switch (providerReach(provider)) {
    case ProviderReach::ready:
      return {};
    case ProviderReach::signedOut:
      return QStringLiteral("Ошибка авторизации");
    case ProviderReach::unreachable:
      return QStringLiteral("временно недоступно");
    case ProviderReach::refused:
      break;
  }
  const QString id = jsonText(provider, "id");
  if (id.isEmpty() || providers::isGeminiProvider(id)) return QStringLiteral("Google не обслуживает этот вход");
  return providers::providerName(id) + QStringLiteral(" не обслуживает этот вход");
}

QString spacedCount(qint64 n) {
  QString digits = QString::number(n < 0 ? -n : n);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u' ');
  return n < 0 ? u'-' + digits : digits;
}

QString modelsNoun(qint64 n) {
  return ruPlural(n, QStringLiteral("модель"), QStringLiteral("модели"), QStringLiteral("моделей"));
}

QString groupSummary(const Json& provider, const QString& plan) {
  const QList<const Json*> list = modelMaps(provider);
  const bool added = jsonFind(provider, "added") != nullptr;
  qsizetype on = 0;
  for (const Json* m : list) on += shownByRecord(*m);
  const std::optional<qint64> total = jsonWhole(provider, "total");
  const qint64 addedCount = jsonWhole(provider, "added").value_or(list.size());
  QStringList parts;
  if (jsonTrue(provider, "shared"))
    parts << (added ? QStringLiteral("Общее подключение")
                    : QStringLiteral("Общий аккаунт · лимит общий для всех пользователей"));
  if (!plan.isEmpty()) parts << plan;
  if (const QString email = jsTrim(jsonText(provider, "email")); !email.isEmpty()) parts << email;
  if (added) {
    QString count = QStringLiteral("Добавлено ") + QString::number(addedCount);
    if (total) count += QStringLiteral(" из ") + spacedCount(*total);
    parts << count;
  }
  if (!added && !list.isEmpty())
    parts << QStringLiteral("Включено ") + QString::number(on) + QStringLiteral(" из ") + QString::number(list.size());
  if (added && on < list.size()) parts << QStringLiteral("включено ") + QString::number(on);
  if (providerReach(provider) != ProviderReach::ready) parts << providerReachText(provider);
  return parts.join(QStringLiteral(" · "));
}

ShownSnapshot shownSnapshot(const Json& provider) {
  ShownSnapshot out;
  for (const Json* m : modelMaps(provider)) out.emplace(modelKey(*m), shownByRecord(*m));
  return out;
}

void splitModels(const Json& provider, const ShownSnapshot* snapshot, QList<const Json*>& shown,
                 QList<const Json*>& hidden) {
  for (const Json* m : modelMaps(provider)) {
    bool in = shownByRecord(*m);
    if (snapshot)
      if (auto it = snapshot->find(modelKey(*m)); it != snapshot->end()) in = it->second;
    (in ? shown : hidden) << m;
  }
}

}  // namespace models
