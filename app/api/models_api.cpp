#include "api/models_api.h"

#include <algorithm>
#include <vector>

#include "api/api.h"
#include "api/human_error.h"
#include "api/providers.h"
#include "core/js_text.h"
#include "core/url_path.h"

namespace {

Json mapOrThrow(Json answer) {
  if (!answer.is_object()) throw FormatError("model management");
  return answer;
}

Json texts(const QStringList& list) {
  Json out = Json::array();
  for (const QString& s : list) out.push_back(jsonValue(s));
  return out;
}

// A present, non-null member as text: texts as they stand, others printed.
QString textOf(const Json& m, const char* key) {
  const Json* v = jsonFind(m, key);
  if (!v || v->is_null()) return {};
  return jsonTextForm(*v);
}

}  // namespace

QString ModelsApi::prefsPath(const QString& modelId) {
  // Each piece as a URI component (the server decodes them as Python's quote
  // writes them: "+" and ":" escaped too); a piece of dots cannot step up.
  QStringList pieces = modelId.split(u'/');
  for (QString& piece : pieces)
    piece = piece == u"." || piece == u".." ? pathSegment(piece) : queryComponent(piece);
  return QStringLiteral("/v1/models/") + pieces.join(u'/') + QStringLiteral("/prefs");
}

QCoro::Task<Json> ModelsApi::manage() {
  std::shared_ptr<Api> api = _api;
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/models/manage?refresh=1"));
  Json answer = co_await std::move(call);
  co_return mapOrThrow(std::move(answer));
}

QCoro::Task<Json> ModelsApi::_update(Json body) {
  std::shared_ptr<Api> api = _api;
  auto call = api->call(QStringLiteral("PUT"), QStringLiteral("/v1/models/manage"), std::move(body));
  Json answer = co_await std::move(call);
  co_return mapOrThrow(std::move(answer));
}

QCoro::Task<Json> ModelsApi::markSeen(QStringList providerIds) {
  Json body = Json::object();
  body["seen"] = texts(providerIds);
  return _update(std::move(body));
}

QCoro::Task<Json> ModelsApi::hideSuperseded(QStringList modelIds) {
  Json body = Json::object();
  body["hide_superseded"] = texts(modelIds);
  return _update(std::move(body));
}

QCoro::Task<Json> ModelsApi::setAutoNew(QString providerId, bool on) {
  Json one = Json::object();
  one[jsonKey(providerId)] = on;
  Json body = Json::object();
  body["auto_new"] = std::move(one);
  return _update(std::move(body));
}

QCoro::Task<Json> ModelsApi::setVisible(QString modelId, std::optional<bool> visible) {
  std::shared_ptr<Api> api = _api;
  Json body = Json::object();
  body["visible"] = visible ? Json(*visible) : Json();
  auto call = api->call(QStringLiteral("PUT"), prefsPath(modelId), std::move(body));
  Json answer = co_await std::move(call);
  co_return answer;
}

namespace models_api {

QStringList providersWithNew(const Json& groups) {
  QStringList out;
  if (!groups.is_array()) return out;
  for (const Json& g : groups) {
    if (!jsonTrue(g, "has_new")) continue;
    const Json* id = jsonFind(g, "id");
    if (id && !id->is_null()) out << jsonTextForm(*id);
  }
  return out;
}

Json modelGroups(const Json& answer) {
  Json out = Json::array();
  const Json* list = jsonFind(answer, "providers");
  if (!list || !list->is_array()) return out;
  for (const Json& g : *list)
    if (g.is_object()) out.push_back(g);

  // Numbered groups are sorted among the places they hold; the others stay.
  std::vector<std::size_t> slots;
  std::vector<Json> numbered;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Json* p = jsonFind(out[i], "position");
    if (p && p->is_number()) {
      slots.push_back(i);
      numbered.push_back(std::move(out[i]));
    }
  }
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const Json& a, const Json& b) { return a["position"] < b["position"]; });
  for (std::size_t k = 0; k < slots.size(); ++k) out[slots[k]] = std::move(numbered[k]);
  return out;
}

ModelGroupsFilter::ModelGroupsFilter(const Json& groups) : _groups(&groups) {
  if (!groups.is_array()) return;
  _hays.reserve(groups.size());
  for (const Json& g : groups) {
    std::vector<QString>& hays = _hays.emplace_back();
    const Json* models = jsonFind(g, "models");
    if (!models || !models->is_array()) continue;
    hays.reserve(models->size());
    // A model that is not a map keeps a null text: it never matches.
    for (const Json& m : *models)
      hays.push_back(m.is_object() ? (modelName(m) + u' ' + textOf(m, "label") + u' ' + textOf(m, "id")).toLower()
                                   : QString());
  }
}

Json ModelGroupsFilter::operator()(const QString& query) const {
  const QString q = jsTrim(query).toLower();
  if (q.isEmpty()) return *_groups;
  Json out = Json::array();
  if (!_groups->is_array()) return out;
  for (std::size_t gi = 0; gi < _groups->size(); ++gi) {
    const Json& g = (*_groups)[gi];
    const Json* models = jsonFind(g, "models");
    if (!models || !models->is_array()) continue;
    const std::vector<QString>& hays = _hays[gi];
    Json kept = Json::array();
    for (std::size_t mi = 0; mi < models->size() && mi < hays.size(); ++mi)
      if (!hays[mi].isNull() && hays[mi].contains(q)) kept.push_back((*models)[mi]);
    if (kept.empty()) continue;
    // The group's other members, without a copy of every model first.
    Json copy = Json::object();
    for (auto it = g.begin(); it != g.end(); ++it)
      copy[it.key()] = it.key() == "models" ? Json(std::move(kept)) : it.value();
    out.push_back(std::move(copy));
  }
  return out;
}

Json filterModelGroups(const Json& groups, const QString& query) { return ModelGroupsFilter(groups)(query); }

QString modelName(const Json& model) {
  if (auto name = jsonNonEmpty(model, "name")) return *name;
  if (auto label = jsonNonEmpty(model, "label")) return providers::bareLabel(*label);
  return textOf(model, "id");
}

int supersededToHide(const Json& answer) {
  const Json* models = jsonFind(answer, "models");
  if (!models || !models->is_array()) return 0;
  int n = 0;
  for (const Json& m : *models) {
    if (!jsonPresent(m, "superseded_by")) continue;
    const Json* visible = jsonFind(m, "visible");
    if (visible && visible->is_boolean() && !visible->get<bool>()) continue;
    ++n;
  }
  return n;
}

QString modelStatus(const Json& model) {
  if (jsonTrue(model, "gone")) return QStringLiteral("пропала у провайдера");
  if (jsonPresent(model, "superseded_by")) return QStringLiteral("устарела");
  const Json* visible = jsonFind(model, "visible");
  if (visible && visible->is_boolean() && !visible->get<bool>() && jsonTrue(model, "default_visible"))
    return QStringLiteral("скрыта вами");
  if (jsonTrue(model, "is_default")) return QStringLiteral("по умолчанию");
  const QString version = jsonString(model, "version").value_or(QString());
  if (jsonTrue(model, "latest") && !version.isEmpty()) return version + QStringLiteral(" · последняя");
  return version;
}

}  // namespace models_api
