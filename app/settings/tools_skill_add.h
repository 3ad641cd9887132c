#pragma once

// Choosing a skill's file: a .zip with a skill folder or one SKILL.md, at
// most 10 MiB, its size checked before it is read.

#include <QByteArray>
#include <QString>
#include <optional>

class QWidget;

namespace settings {

struct SkillFile {
  QString name;  // without the folder
  QByteArray bytes;
};

inline constexpr qint64 kMaxSkillFile = 10 * 1024 * 1024;

// The file at `path`; ApiError 413 "too_large" for one over kMaxSkillFile
// (left unread), FileError when it cannot be read.
SkillFile readSkillFile(const QString& path);
// The file dialog ("Навык": .zip, .md), then readSkillFile; none when cancelled.
std::optional<SkillFile> pickSkillFile(QWidget* parent);

// "1 файл", "3 файла", "11 файлов".
QString filesWord(qint64 n);

}  // namespace settings
