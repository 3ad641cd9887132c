#pragma once

// The assistant's memory beyond its notes: the owner's portrait written by
// the nightly clean-up, the saved revisions of the notes and the way back to
// one. Failures reach the caller unchanged.

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"

class Api;
class AssistantSettings;

namespace assistant {

struct PortraitSection {
  QString key, title, text;
  static PortraitSection fromJson(const Json& v);
};

struct AssistantPortrait {
  std::vector<PortraitSection> sections;  // those with text
  bool dreaming = true;
  std::optional<QString> dreamAt, dreamError;
  static AssistantPortrait fromJson(const Json& v);
};

struct NotesRevision {
  QString id, by, summary;
  qint64 notes = 0;
  std::optional<QString> createdAt;
  static NotesRevision fromJson(const Json& v);
};

QCoro::Task<AssistantPortrait> portrait(std::shared_ptr<Api> api);
QCoro::Task<std::vector<NotesRevision>> noteRevisions(std::shared_ptr<Api> api);
QCoro::Task<> rollbackNotes(std::shared_ptr<Api> api, QString revisionId);

// "dreaming" of the settings when it is a flag.
std::optional<bool> dreamingSetting(const AssistantSettings& s);

}  // namespace assistant
