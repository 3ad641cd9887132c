#pragma once

// The records of the assistant's endpoints: tasks, their progress and the
// approval cards, the journal's runs and items, skills, memory notes, the
// self-check, live status, heard and said. A strict field of another type
// than its rule allows fails the parse with AssistantTypeError.

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "api/assistant_info.h"
#include "core/json.h"

// A strict field of the wrong type; shown as an unreadable answer.
class AssistantTypeError : public FormatError {
 public:
  using FormatError::FormatError;
};

struct AssistantTask {
  QString id, title;
  QString status = QStringLiteral("running");  // running, waiting, done, failed, stopped
  QString question, machine;
  std::optional<QString> threadId, createdAt, updatedAt, finishedAt;

  bool active() const { return status == u"running" || status == u"waiting"; }
  bool waiting() const { return status == u"waiting"; }
  static AssistantTask fromJson(const Json& v);
};

struct TaskProgress {
  QString id, step;
  static TaskProgress fromJson(const Json& v);
};

// One approval card; `outcome` is "allowed", "declined" or "gone" once settled.
struct AssistantApproval {
  QString id, taskTitle, tool, what, brief, summary, machine;
  std::optional<QString> outcome;
  bool busy = false;

  static AssistantApproval fromJson(const Json& v);
  // An absent argument keeps the old value: an outcome is never cleared.
  AssistantApproval copyWith(std::optional<bool> busy, std::optional<QString> outcome = std::nullopt) const;
  bool operator==(const AssistantApproval&) const = default;
};

// Views over the answer map, read on each access.
// The word for a source the assistant reads ("gmail" → "Почта"); an unknown one as it is.
QString assistantSourceWord(const QString& source);

class AssistantRun {
 public:
  explicit AssistantRun(Json raw) : raw(std::move(raw)) {}
  Json raw;
  QString kind() const;
  QString source() const;
  QString model() const;
  qint64 ms() const;
  qint64 found() const;
  qint64 important() const;
  std::optional<QString> error() const;
  std::optional<QString> at() const;
};

class AssistantItem {
 public:
  explicit AssistantItem(Json raw) : raw(std::move(raw)) {}
  Json raw;
  QString id() const;
  QString title() const;
  QString sender() const;
  QString reason() const;
  std::optional<qint64> level() const;
  std::optional<qint64> feedback() const;
  std::optional<QString> at() const;
  std::optional<QString> createdAt() const;
  QString sourceLabel() const;
};

class AssistantMonitor {
 public:
  explicit AssistantMonitor(Json raw) : raw(std::move(raw)) {}
  Json raw;
  QString id() const;
};

struct SkillProposal {
  QString revisionId, why, content;
  bool isNew = false;
  // None when the value is not an object.
  static std::optional<SkillProposal> parse(const Json& v);
};

struct BundledSkill {
  QString name, description;
  bool enabled = true;
  static BundledSkill fromJson(const Json& v);
};

struct LearnedSkill {
  QString id, name, description;
  bool enabled = true;
  std::optional<SkillProposal> proposed;
  static LearnedSkill fromJson(const Json& v);
};

struct AssistantSkillsView {
  std::vector<BundledSkill> bundled;
  std::vector<LearnedSkill> learned;
  std::vector<LearnedSkill> pending() const;
  int pendingCount() const { return int(pending().size()); }
  static AssistantSkillsView fromJson(const Json& v);
};

struct SkillRevision {
  QString id, state, by, why;
  std::optional<QString> createdAt;
  static SkillRevision fromJson(const Json& v);
};

struct SkillDetail {
  std::optional<QString> id;
  QString name, description, content;
  std::optional<SkillProposal> proposed;
  std::vector<SkillRevision> revisions;
  static SkillDetail fromJson(const Json& v);
};

struct NoteWas {
  QString text;
  std::optional<QString> invalidAt;
};

struct AssistantNote {
  QString id;
  QString kind = QStringLiteral("pref");
  QString text;
  QString origin = QStringLiteral("learned");
  std::optional<QString> source, topic, until;
  std::vector<NoteWas> was;
  bool learned() const { return origin == u"learned"; }
  static AssistantNote fromJson(const Json& v);
};

struct AssistantNotes {
  std::vector<AssistantNote> notes;
  std::map<QString, qint64> limits{{QStringLiteral("pref"), 3000}, {QStringLiteral("work"), 6000}};
  std::map<QString, qint64> used;
  std::optional<QString> learnAt, learnError;

  std::vector<AssistantNote> ofKind(const QString& kind) const;
  qint64 limit(const QString& kind) const;
  qint64 usedOf(const QString& kind) const;
  static AssistantNotes fromJson(const Json& v);
};

struct DoctorCheck {
  QString id, title;
  QString status = QStringLiteral("warn");  // ok, warn, fail
  QString detail;
  std::optional<QString> how, fix;
  static DoctorCheck fromJson(const Json& v);
};

struct DoctorReport {
  std::vector<DoctorCheck> checks;
  QString summary;
  qint64 calls = 0, tokens = 0;
  std::optional<double> costUsd;
  bool fixable() const;
  int warnings() const;
  int problems() const;
  static DoctorReport fromJson(const Json& v);
};

struct DoctorFixed {
  QStringList done;
  DoctorReport report;
};

struct LiveStatus {
  bool available = false;
  std::optional<QString> reason;
  QString provider = QStringLiteral("xai");
  static std::optional<LiveStatus> parse(const Json& v);
};

struct Heard {
  QString text;
};

struct Said {
  QString turnId;
};

// The strict readers, shared with the client.
namespace assistant_read {
// The value's text form; absent gives "null".
QString textForm(const Json& obj, const char* key);
// Text or none; a value of another type throws.
std::optional<QString> textOrNone(const Json& obj, const char* key);
// A number made whole; absent or null gives none; another type throws.
std::optional<qint64> integerOrNone(const Json& obj, const char* key);
// The records of the maps listed under key (other entries left out); none when absent.
template <typename R>
std::vector<R> listOf(const Json& obj, const char* key) {
  std::vector<R> out;
  const Json* v = jsonFind(obj, key);
  if (!v) return out;
  for (const Json& item : assistantMaps(*v)) out.push_back(R::fromJson(item));
  return out;
}
}  // namespace assistant_read
