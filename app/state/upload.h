#pragma once

// One file on its way into a message: picked in the composer, uploading,
// finished or failed. Shared between the composer lists and the outbox
// item it is held for.

#include <QString>
#include <memory>
#include <optional>

struct Upload {
  QString name;                  // the file name shown and listed in `missing`
  QString key;                   // the composer key it belongs to
  std::optional<QString> itemId;  // the outbox item it is held for
  bool stopped = false;
  bool failed = false;
  bool retryable = false;
};
using UploadPtr = std::shared_ptr<Upload>;
