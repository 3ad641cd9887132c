#pragma once

// The server's file area of a chat or project.

#include <QString>
#include <optional>

class FilesApi {
 public:
  // The URL path with query of a files operation ("list", "view",
  // "download", "upload", "delete", "reset-box" or another): project,
  // chat id when given, root when not "work", and the path inside it. None
  // for a path that would leave its root.
  static std::optional<QString> route(const QString& operation, const QString& project,
                                      const QString& path,
                                      const std::optional<QString>& chatId = std::nullopt);
};
