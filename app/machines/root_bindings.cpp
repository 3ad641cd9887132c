#include "machines/root_bindings.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "core/json.h"

namespace machines {

QString RootBindings::newId() {
  QString id;
  id.reserve(32);
  for (int i = 0; i < 16; ++i) {
    const quint32 byte = QRandomGenerator::system()->generate() & 0xff;
    id += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
  }
  return id;
}

bool RootBindings::validId(const QString& id) {
  static const QRegularExpression re(QStringLiteral("^[a-f0-9]{32}$"));
  return re.match(id).hasMatch();
}

void RootBindings::sync(const FolderMap& folders) {
  std::vector<QString> gone;
  for (const auto& [alias, b] : _map) {
    if (!folders.contains(alias)) gone.push_back(alias);
  }
  for (const auto& alias : gone) _map.erase(alias);
  for (const auto& [alias, path] : folders) {
    if (!idFor(alias, path)) _map.set(alias, Binding{path, newId()});
  }
}

std::optional<QString> RootBindings::idFor(const QString& alias, const QString& path) const {
  const Binding* b = _map.find(alias);
  if (!b || b->path != path) return std::nullopt;
  return b->id;
}

void RootBindings::forget(const QString& alias) { _map.erase(alias); }

QByteArray RootBindings::encode() const {
  Json out = Json::object();
  for (const auto& [alias, b] : _map) {
    out[jsonKey(alias)] = Json{{"path", b.path.toStdString()}, {"id", b.id.toStdString()}};
  }
  return QByteArray::fromStdString(out.dump());
}

RootBindings RootBindings::decode(const QByteArray& text) {
  const Json j = jsonParse(text);  // throws its own format error
  if (!j.is_object()) throw std::runtime_error("root bindings");
  RootBindings out;
  for (const auto& [key, value] : j.items()) {
    if (!value.is_object()) continue;
    const auto path = jsonString(value, "path");
    const auto id = jsonString(value, "id");
    if (!path || !id || !validId(*id)) continue;
    out._map.set(QString::fromStdString(key), Binding{*path, *id});
  }
  return out;
}

QString aliasFor(const FolderMap& folders, const QString& real) {
  QString base = QFileInfo(real).fileName();
  if (base.isEmpty()) base = real;  // the root "/"
  QString name;
  for (QChar c : base) {
    const bool keep = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('_') ||
                      c == QLatin1Char('.') || c == QLatin1Char('-');
    name += keep ? c : QLatin1Char('_');
  }
  if (name.isEmpty()) name = QStringLiteral("folder");
  name = name.left(40);
  QString alias = name;
  for (int n = 2; folders.contains(alias); ++n) {
    alias = name.left(36) + QLatin1Char('_') + QString::number(n);
  }
  return alias;
}

std::optional<FolderMap> decodeFolders(const QByteArray& text) {
  const Json j = jsonParseOrDiscarded(text);
  if (!j.is_object()) return std::nullopt;
  FolderMap out;
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) return std::nullopt;
    out.set(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
  }
  return out;
}

QByteArray encodeFolders(const FolderMap& folders) {
  Json out = Json::object();
  for (const auto& [alias, path] : folders) out[jsonKey(alias)] = path.toStdString();
  return QByteArray::fromStdString(out.dump());
}

}  // namespace machines
