#pragma once

// Markdown lines that are a lone link to a project file (pictures aside)
// become "velmora-file" blocks; the block body read back.

#include <QString>
#include <optional>

#include "core/json.h"

namespace files {

inline constexpr const char* kFileBlockKind = "velmora-file";

// The text with such lines replaced, or the very same text.
QString fileLinksToBlocks(const QString& markdown);

struct FileBlockBody {
  QString path;
  std::optional<QString> name;
};
// None for a body that is not a JSON object with a non-empty "path".
std::optional<FileBlockBody> readFileBlockBody(const QString& body);

// The path as the files API takes it; none for one that leaves its root.
std::optional<QString> blockFilePath(const QString& path);

}  // namespace files
