#pragma once

// The voice notes of the loaded messages, in order, for a voice player that
// goes on with the next note.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/json.h"

namespace feed {

struct VoiceItem {
  using Loader = std::function<QCoro::Task<std::optional<QByteArray>>()>;
  QString attachmentId;
  QString name;
  Loader load{};
  std::optional<double> seconds{};  // absent when unknown
  QString messageId{};
};

// Every audio attachment (by its file name's extension) of every message, in
// order; `loaderFor` gives the loader of an attachment id.
std::vector<VoiceItem> voiceItems(const Json& messages, const std::function<VoiceItem::Loader(const QString&)>& loaderFor);

}  // namespace feed
