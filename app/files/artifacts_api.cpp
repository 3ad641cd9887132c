#include "files/artifacts_api.h"

#include <QDateTime>
#include <QStringList>
#include <cmath>

#include "api/api.h"
#include "core/url_path.h"

namespace files {

namespace {

[[noreturn]] void bad(const char* what) { throw ArtifactFormatError(std::string("artifact record: ") + what); }

// A value that must be a text or null when present.
void checkText(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  if (v && !v->is_null() && !v->is_string()) bad(key);
}

std::optional<QString> optText(const Json& j, const char* key) {
  checkText(j, key);
  return jsonString(j, key);
}

// The integer part of a number; `fallback` when missing or null.
qint64 wholeOf(const Json& j, const char* key, qint64 fallback) {
  const Json* v = jsonFind(j, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_number()) bad(key);
  if (v->is_number_integer()) return v->is_number_unsigned() ? qint64(std::min<quint64>(v->get<quint64>(), INT32_MAX))
                                                            : v->get<qint64>();
  const double d = v->get<double>();
  if (!std::isfinite(d)) bad(key);
  return qint64(std::clamp(std::trunc(d), -2147483648.0, 2147483647.0));
}

int clampInt(qint64 v) { return int(std::clamp<qint64>(v, INT32_MIN, INT32_MAX)); }

void checkMoment(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  if (v && !v->is_null() && !v->is_string()) bad(key);
}

}  // namespace

ArtifactKind artifactKindOf(const Json& value) {
  if (!value.is_string()) return ArtifactKind::code;
  const std::string& s = value.get_ref<const std::string&>();
  if (s == "html") return ArtifactKind::html;
  if (s == "markdown") return ArtifactKind::markdown;
  if (s == "table") return ArtifactKind::table;
  if (s == "document") return ArtifactKind::document;
  return ArtifactKind::code;
}

Artifact Artifact::fromJson(const Json& json) {
  if (!json.is_object()) bad("not an object");
  const Json* id = jsonFind(json, "id");
  if (!id || !id->is_string()) bad("id");
  checkText(json, "message_id");
  checkText(json, "attachment_id");
  checkMoment(json, "updated_at");
  Artifact a;
  a.id = QString::fromStdString(id->get<std::string>());
  const Json* kind = jsonFind(json, "kind");
  a.kind = artifactKindOf(kind ? *kind : Json());
  const Json* title = jsonFind(json, "title");
  if (!title || title->is_null()) title = jsonFind(json, "key");
  a.title = title && !title->is_null() ? jsonTextForm(*title) : QString();
  a.version = clampInt(wholeOf(json, "version", 1));
  a.versions = clampInt(wholeOf(json, "versions", 1));
  return a;
}

ArtifactVersion ArtifactVersion::fromJson(const Json& json) {
  if (!json.is_object()) bad("not an object");
  wholeOf(json, "version", 0);
  checkText(json, "mime");
  checkText(json, "message_id");
  checkMoment(json, "created_at");
  ArtifactVersion v;
  v.content = optText(json, "content");
  v.attachmentId = optText(json, "attachment_id");
  v.name = optText(json, "name");
  v.size = std::max<qint64>(0, wholeOf(json, "size", 0));
  return v;
}

QString artifactAskText(const Artifact& artifact, int version) {
  return QStringLiteral("[Артефакт «") + artifact.title + QStringLiteral("», версия ") + QString::number(version) +
         QStringLiteral(", id ") + artifact.id + QStringLiteral("]\nИзмени: ");
}

std::vector<DiffLine> lineDiff(const QString& oldText, const QString& newText) {
  const QStringList a = oldText.isEmpty() ? QStringList() : oldText.split(u'\n');
  const QStringList b = newText.isEmpty() ? QStringList() : newText.split(u'\n');
  const qsizetype shorter = std::min(a.size(), b.size());
  qsizetype h = 0;
  while (h < shorter && a[h] == b[h]) ++h;
  qsizetype t = 0;
  while (t < shorter - h && a[a.size() - 1 - t] == b[b.size() - 1 - t]) ++t;
  std::vector<DiffLine> out;
  out.reserve(std::size_t(std::max(a.size(), b.size())));
  for (qsizetype i = 0; i < h; ++i) out.push_back({DiffOp::same, a[i]});
  const qsizetype n = a.size() - t - h, m = b.size() - t - h;
  auto oldAt = [&](qsizetype i) -> const QString& { return a[h + i]; };
  auto newAt = [&](qsizetype j) -> const QString& { return b[h + j]; };
  if (n <= 2000 && m <= 2000) {
    const qsizetype w = m + 1;
    std::vector<int> L(std::size_t((n + 1) * w), 0);
    auto at = [&](qsizetype i, qsizetype j) -> int& { return L[std::size_t(i * w + j)]; };
    for (qsizetype i = n - 1; i >= 0; --i)
      for (qsizetype j = m - 1; j >= 0; --j)
        at(i, j) = oldAt(i) == newAt(j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    qsizetype i = 0, j = 0;
    while (i < n && j < m) {
      if (oldAt(i) == newAt(j)) {
        out.push_back({DiffOp::same, oldAt(i)});
        ++i, ++j;
      } else if (at(i + 1, j) < at(i, j + 1)) {
        out.push_back({DiffOp::add, newAt(j++)});
      } else {
        out.push_back({DiffOp::del, oldAt(i++)});
      }
    }
    for (; i < n; ++i) out.push_back({DiffOp::del, oldAt(i)});
    for (; j < m; ++j) out.push_back({DiffOp::add, newAt(j)});
  } else {
    for (qsizetype i = 0; i < n; ++i) out.push_back({DiffOp::del, oldAt(i)});
    for (qsizetype j = 0; j < m; ++j) out.push_back({DiffOp::add, newAt(j)});
  }
  for (qsizetype i = b.size() - t; i < b.size(); ++i) out.push_back({DiffOp::same, b[i]});
  return out;
}

QCoro::Task<std::vector<Artifact>> ArtifactsApi::list(QString chatId) {
  std::shared_ptr<Api> api = _api;
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/") + pathSegment(chatId) +
                                                   QStringLiteral("/artifacts"));
  const Json answer = co_await std::move(call);
  if (!answer.is_object()) bad("answer");
  std::vector<Artifact> out;
  const Json* rows = jsonFind(answer, "artifacts");
  if (!rows || rows->is_null()) co_return out;
  if (!rows->is_array()) bad("artifacts");
  for (const Json& row : *rows) out.push_back(Artifact::fromJson(row));
  co_return out;
}

QCoro::Task<ArtifactVersion> ArtifactsApi::version(QString artifactId, int number) {
  std::shared_ptr<Api> api = _api;
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/artifacts/") + pathSegment(artifactId) +
                                                   QStringLiteral("/versions/") + QString::number(number));
  const Json answer = co_await std::move(call);
  if (!answer.is_object()) bad("answer");
  const Json* v = jsonFind(answer, "version");
  if (!v) bad("version");
  co_return ArtifactVersion::fromJson(*v);
}

}  // namespace files
