#include "files/file_links.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/js_text.h"
#include "core/link_target.h"

namespace files {

namespace {

const QRegularExpression& fencePattern() {
  static const QRegularExpression re(QStringLiteral("^ {0,3}(`{3,}|~{3,})"));
  return re;
}

const QRegularExpression& fileLinePattern() {
  static const QRegularExpression re(QStringLiteral(
      "^ {0,3}(?:(?:[-*+]|\\d{1,9}[.)])[ \\t]+)?(?:\\*\\*|__)?[ \\t]*\\[([^\\]\\n]*)\\]\\([ \\t]*"
      "(?:<([^>\\n]+)>|([^)\\n]+?))(?:[ \\t]+\"[^\"\\n]*\")?[ \\t]*\\)[ \\t]*(?:\\*\\*|__)?[ \\t]*$"));
  return re;
}

bool isPictureExt(const QString& ext) {
  static const QStringList pics = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                   QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")};
  return pics.contains(ext);
}

}  // namespace

QString fileLinksToBlocks(const QString& markdown) {
  if (!markdown.contains(QStringLiteral("]("))) return markdown;
  QStringList lines = markdown.split(u'\n');
  std::optional<QString> fence;
  bool changed = false;
  for (QString& line : lines) {
    const auto fm = fencePattern().match(line);
    if (fence) {
      if (fm.hasMatch()) {
        const QString run = fm.captured(1);
        if (run.front() == fence->front() && run.size() >= fence->size() && jsTrim(line) == run) fence.reset();
      }
      continue;
    }
    if (fm.hasMatch()) {
      fence = fm.captured(1);
      continue;
    }
    const auto m = fileLinePattern().match(line);
    if (!m.hasMatch()) continue;
    const QString target = jsTrim(m.hasCaptured(2) ? m.captured(2) : m.captured(3));
    const std::optional<ProjectFileRef> ref = projectFileRefOf(target);
    if (!ref) continue;
    const qsizetype dot = ref->path.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : ref->path.mid(dot + 1).toLower();
    if (isPictureExt(ext)) continue;
    QString name = m.captured(1);
    name.remove(QStringLiteral("**")).remove(QStringLiteral("__")).remove(u'`');
    name = jsTrim(name);
    if (name.isEmpty()) name = ref->path.mid(ref->path.lastIndexOf(u'/') + 1);
    Json body = Json::object();
    body["path"] = (u'/' + ref->root + u'/' + ref->path).toStdString();
    body["name"] = name.toStdString();
    line = QStringLiteral("\n```velmora-file\n") + QString::fromStdString(body.dump()) + QStringLiteral("\n```\n");
    changed = true;
  }
  return changed ? lines.join(u'\n') : markdown;
}

std::optional<FileBlockBody> readFileBlockBody(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  const std::optional<QString> path = jsonNonEmpty(j, "path");
  if (!path) return std::nullopt;
  return FileBlockBody{*path, jsonNonEmpty(j, "name")};
}

std::optional<QString> blockFilePath(const QString& path) {
  if (auto p = projectFileOf(path)) return p;
  if (auto ref = splitFileRoot(path)) return ref->wirePath();
  return std::nullopt;
}

}  // namespace files
