#include "settings/tools_skill_add.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "api/api_error.h"
#include "core/errors.h"
#include "core/ru_plural.h"

namespace settings {

SkillFile readSkillFile(const QString& path) {
  const QFileInfo info(path);
  if (info.size() > kMaxSkillFile) throw ApiError(413, QStringLiteral("too_large"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw FileError("skill file not readable");
  // Read at most one byte past the bound: the file may have grown meanwhile.
  QByteArray bytes = file.read(kMaxSkillFile + 1);
  if (bytes.size() > kMaxSkillFile) throw ApiError(413, QStringLiteral("too_large"));
  return {info.fileName(), std::move(bytes)};
}

std::optional<SkillFile> pickSkillFile(QWidget* parent) {
  const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("Навык (*.zip *.md)"));
  if (path.isEmpty()) return std::nullopt;
  return readSkillFile(path);
}

QString filesWord(qint64 n) { return ruCount(n, QStringLiteral("файл"), QStringLiteral("файла"), QStringLiteral("файлов")); }

}  // namespace settings
