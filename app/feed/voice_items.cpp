#include "feed/voice_items.h"

#include <cmath>

#include "feed/message_rows.h"

namespace feed {

std::vector<VoiceItem> voiceItems(const Json& messages,
                                  const std::function<VoiceItem::Loader(const QString&)>& loaderFor) {
  std::vector<VoiceItem> out;
  if (!messages.is_array()) return out;
  for (const Json& m : messages) {
    if (!m.is_object()) continue;
    for (const Json& a : attachmentsOf(m)) {
      const auto id = jsonString(a, "id");
      const QString name = jsonString(a, "name").value_or(QString());
      if (!id || !isAudioName(name)) continue;
      VoiceItem item;
      item.attachmentId = *id;
      item.name = name;
      if (loaderFor) item.load = loaderFor(*id);
      if (const Json* s = jsonFind(a, "seconds"); s && s->is_number()) {
        const double v = s->get<double>();
        if (std::isfinite(v) && v >= 0) item.seconds = v;
      }
      item.messageId = messageIdOf(m);
      out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace feed
