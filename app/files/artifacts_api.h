#pragma once

// The artifacts the AI made in a chat (read only), their numbered versions,
// the line diff between two versions and the text that asks for a change.
//
//   ArtifactsApi arts(api);
//   std::vector<Artifact> list = co_await arts.list(chatId);
//   ArtifactVersion v = co_await arts.version(list[0].id, 2);

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/json.h"

class Api;

namespace files {

enum class ArtifactKind { code, html, markdown, table, document };
ArtifactKind artifactKindOf(const Json& value);

// A record of the wrong shape.
class ArtifactFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Artifact {
  QString id;
  ArtifactKind kind = ArtifactKind::code;
  QString title;
  int version = 1;
  int versions = 1;
  static Artifact fromJson(const Json& json);  // throws ArtifactFormatError
};

struct ArtifactVersion {
  std::optional<QString> content;
  std::optional<QString> attachmentId;
  std::optional<QString> name;
  qint64 size = 0;
  static ArtifactVersion fromJson(const Json& json);  // throws ArtifactFormatError
};

enum class DiffOp { same, add, del };
struct DiffLine {
  DiffOp op = DiffOp::same;
  QString text;
  bool operator==(const DiffLine&) const = default;
};

// Shared head and tail cut first; a longest-common-subsequence walk over
// middles of at most 2,000 lines, else all removed then all added.
std::vector<DiffLine> lineDiff(const QString& oldText, const QString& newText);

QString artifactAskText(const Artifact& artifact, int version);

class ArtifactsApi {
 public:
  explicit ArtifactsApi(std::shared_ptr<Api> api) : _api(std::move(api)) {}
  QCoro::Task<std::vector<Artifact>> list(QString chatId);
  QCoro::Task<ArtifactVersion> version(QString artifactId, int number);

 private:
  std::shared_ptr<Api> _api;
};

}  // namespace files
