#include "media/media_catalog.h"

#include <QHash>
#include <QSet>
#include <cmath>

namespace {

constexpr int kMaxModes = 200;
constexpr int kMaxModels = 100;
constexpr int kMaxTags = 16;
constexpr int kMaxId = 200;     // ids, kinds, icons, billing kinds, tags
constexpr int kMaxTitle = 300;  // titles and price texts

// A text member cut to `limit` code units; "" for anything else.
QString text(const Json& j, const char* key, int limit) {
  QString s = jsonString(j, key).value_or(QString());
  if (s.size() > limit) s.truncate(limit);
  return s;
}

// An id: a text of 1..kMaxId code units, else none.
std::optional<QString> idOf(const Json& j, const char* key) {
  auto s = jsonNonEmpty(j, key);
  if (!s || s->size() > kMaxId) return std::nullopt;
  return s;
}

std::optional<MediaModel> parseModel(const Json& m) {
  if (!m.is_object()) return std::nullopt;
  const auto id = idOf(m, "id");
  if (!id) return std::nullopt;
  MediaModel model;
  model.id = *id;
  model.title = text(m, "title", kMaxTitle);
  if (model.title.isEmpty()) model.title = model.id;
  model.gateway = text(m, "gateway", kMaxId);
  model.price = text(m, "price", kMaxTitle);
  model.billing = text(m, "billing", kMaxId);
  model.ready = jsonTrue(m, "ready");
  if (const Json* tags = jsonFind(m, "tags"); tags && tags->is_array()) {
    for (const Json& t : *tags) {
      if (model.tags.size() >= kMaxTags) break;
      if (t.is_string() && !t.get_ref<const std::string&>().empty() && t.get_ref<const std::string&>().size() <= kMaxId)
        model.tags << QString::fromStdString(t.get<std::string>());
    }
  }
  if (const Json* e = jsonFind(m, "estimate"); e && e->is_number()) {
    const double v = e->get<double>();
    if (std::isfinite(v) && v >= 0) model.estimate = v;
  }
  return model;
}

std::optional<MediaMode> parseMode(const Json& m) {
  if (!m.is_object()) return std::nullopt;
  const auto id = idOf(m, "id");
  if (!id) return std::nullopt;
  MediaMode mode;
  mode.id = *id;
  // The kind is the task's first word when not given.
  mode.kind = text(m, "kind", kMaxId);
  if (mode.kind.isEmpty()) mode.kind = id->section(u'.', 0, 0);
  mode.title = text(m, "title", kMaxTitle);
  if (mode.title.isEmpty()) mode.title = mode.id;
  mode.icon = text(m, "icon", kMaxId);
  mode.defaultModel = text(m, "default", kMaxId);
  mode.recommendedModel = text(m, "recommended", kMaxId);
  mode.autoModel = text(m, "auto", kMaxId);
  if (const Json* models = jsonFind(m, "models"); models && models->is_array()) {
    QSet<QString> seen;
    int looked = 0;
    for (const Json& entry : *models) {
      // Wrong entries count too, so a huge list costs a bounded walk.
      if (++looked > kMaxModels * 4 || int(mode.models.size()) >= kMaxModels) break;
      auto model = parseModel(entry);
      if (!model || seen.contains(model->id)) continue;
      seen.insert(model->id);
      mode.models.push_back(std::move(*model));
    }
  }
  return mode;
}

// The leading number of a price text ("0", "0,00 ₽", "12 ₽"); none without one.
std::optional<double> leadingNumber(const QString& price) {
  QString digits;
  for (const QChar c : price.trimmed()) {
    if (c.isDigit() || c == u'.' || c == u',')
      digits += c == u',' ? QChar(u'.') : c;
    else
      break;
  }
  bool ok = false;
  const double v = digits.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

bool MediaModel::isIncluded() const { return billing == QLatin1String("included") || gateway == QLatin1String("local"); }

bool MediaModel::isFree() const {
  if (tags.contains(QStringLiteral("free"))) return true;
  if (billing == QLatin1String("subscription")) return false;
  if (estimate && *estimate == 0) return true;
  const auto p = leadingNumber(price);
  return p && *p == 0;
}

bool MediaMode::ready() const {
  for (const MediaModel& m : models)
    if (m.ready) return true;
  return false;
}

std::optional<MediaModel> MediaMode::bestConcrete() const {
  auto readyModel = [this](const QString& id) -> std::optional<MediaModel> {
    if (id.isEmpty() || id == QLatin1String("auto")) return std::nullopt;
    auto m = modelOf(id);
    if (m && m->ready) return m;
    return std::nullopt;
  };
  if (auto m = readyModel(defaultModel)) return m;
  if (auto m = readyModel(recommendedModel)) return m;
  return readyModel(autoModel);
}

std::optional<MediaModel> MediaMode::byDefault() const {
  if (!defaultModel.isEmpty())
    if (auto m = modelOf(defaultModel)) return m;
  if (!autoModel.isEmpty()) return modelOf(autoModel);
  return std::nullopt;
}

std::optional<MediaModel> MediaMode::modelOf(const QString& id) const {
  for (const MediaModel& m : models)
    if (m.id == id) return m;
  return std::nullopt;
}

std::vector<MediaMode> MediaCatalog::tasks(const QString& kind) const {
  std::vector<MediaMode> out;
  for (const MediaMode& m : modes)
    if (m.kind == kind) out.push_back(m);
  return out;
}

std::optional<MediaMode> MediaCatalog::mode(const QString& id) const {
  for (const MediaMode& m : modes)
    if (m.id == id) return m;
  return std::nullopt;
}

std::optional<MediaCatalog> MediaCatalog::parse(const Json& answer) {
  const Json* modes = jsonFind(answer, "modes");
  if (!modes || !modes->is_array()) return std::nullopt;
  MediaCatalog catalog;
  QSet<QString> seen;
  int looked = 0;
  for (const Json& entry : *modes) {
    if (++looked > kMaxModes * 4 || int(catalog.modes.size()) >= kMaxModes) break;
    auto mode = parseMode(entry);
    if (!mode || seen.contains(mode->id)) continue;
    seen.insert(mode->id);
    catalog.modes.push_back(std::move(*mode));
  }
  return catalog;
}

QString gatewayName(const QString& gateway) {
  static const QHash<QString, QString> names{
      {QStringLiteral("local"), QStringLiteral("Свой сервер")},
      {QStringLiteral("openai"), QStringLiteral("OpenAI")},
      {QStringLiteral("chatgpt"), QStringLiteral("ChatGPT")},
      {QStringLiteral("google"), QStringLiteral("Google")},
      {QStringLiteral("fal"), QStringLiteral("fal.ai")},
      {QStringLiteral("replicate"), QStringLiteral("Replicate")},
      {QStringLiteral("elevenlabs"), QStringLiteral("ElevenLabs")},
      {QStringLiteral("runway"), QStringLiteral("Runway")},
      {QStringLiteral("luma"), QStringLiteral("Luma")},
      {QStringLiteral("kling"), QStringLiteral("Kling")},
      {QStringLiteral("stability"), QStringLiteral("Stability AI")},
      {QStringLiteral("suno"), QStringLiteral("Suno")},
  };
  return names.value(gateway, gateway);
}
