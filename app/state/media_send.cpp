#include "state/media_send.h"

Json MediaSend::completed(const QString& messageId, const Json& attachments) const {
  Json out = body;
  out["id"] = messageId.toStdString();
  if (!withFiles) return out;
  Json ids = Json::array();
  if (attachments.is_array())
    for (const Json& a : attachments)
      if (const Json* id = jsonFind(a, "id"); id && !id->is_null()) ids.push_back(*id);
  out["attachments"] = std::move(ids);
  return out;
}
