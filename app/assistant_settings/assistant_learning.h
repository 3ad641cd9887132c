#pragma once

// How the assistant learns about its owner: the learning block of the
// assistant page (talks, skills mode, nightly cleanup, a pass on demand)
// and the pages it pushes: the memory notes, the skills and one skill.
// Every page loads from its own endpoints through AssistantApi and shows
// the server's answer; the opener reloads when a pushed page closes.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "api/assistant_api.h"
#include "api/assistant_info.h"
#include "api/assistant_records.h"
#include "assistant/memory_api.h"
#include "core/failure_kind.h"
#include "core/json.h"
#include "platform/async.h"
#include "platform/task_set.h"
#include "settings_kit/tools_common.h"

class Api;
class AppState;
class QScrollArea;
class QVBoxLayout;

namespace assistant_settings {

// What the learning pages use of the session; empty once it is gone.
struct LearningSession {
  std::function<std::shared_ptr<Api>()> api;
  std::function<void(const QString& text, NoticeMark mark)> say;
  std::function<QDateTime()> now;
  static LearningSession of(AppState& state);
};

// `w` at the left of a row of its own (a row's "below" part stretches what it holds).
QWidget* leftAligned(QWidget* w, QWidget* parent);

// The Russian word of a note's topic, or none.
std::optional<QString> noteTopicText(const std::optional<QString>& topic);
// The origin chip's text of a note.
QString noteOriginText(const AssistantNote& note);
// The text dialog's rule: 1 to 300 units after trimming.
bool noteTextFits(const QString& text);

// A scrolling body that remakes its content in place, keeping the scroll position.
class LearningBody : public settings::PageFill {
  Q_OBJECT
 public:
  explicit LearningBody(LearningSession session, QWidget* parent = nullptr);
  const std::optional<QString>& error() const { return _error; }

 protected:
  // A fresh column for the content; the old one goes.
  QVBoxLayout* fresh();
  void rebuildLater();
  virtual void rebuild() = 0;
  void say(const QString& text, NoticeMark mark = {}) const;
  // The error view of a first load that failed, with "Повторить".
  void failedView(QVBoxLayout* col, std::function<void()> retry);
  void loadingView(QVBoxLayout* col);
  // Until a value is there: the failed view with its retry, or the loading one; true when it drew
  // either.
  bool unloaded(QVBoxLayout* col, bool loaded, std::function<void()> retry);
  // One load of a body's value into `slot` by `ask`, handed the session's client: a failure becomes
  // the error a first load shows, and the body is rebuilt after either. The client when the value
  // came.
  template <class Body, class T, class Ask>
  static QCoro::Task<std::shared_ptr<Api>> loadInto(QPointer<Body> self,
                                                    std::optional<T> Body::*slot, Ask ask);

  LearningSession _session;
  std::optional<QString> _error;
  platform::TaskSet _tasks;

 private:
  QScrollArea* _scroll;
  QWidget* _content = nullptr;
  bool _queued = false;
};

template <class Body, class T, class Ask>
QCoro::Task<std::shared_ptr<Api>> LearningBody::loadInto(QPointer<Body> self,
                                                         std::optional<T> Body::*slot, Ask ask) {
  if (!self) co_return std::shared_ptr<Api>();
  self->_error.reset();
  std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr;
  if (!api) co_return std::shared_ptr<Api>();
  try {
    auto asked = ask(api);
    T value = co_await std::move(asked);
    if (!self) co_return std::shared_ptr<Api>();
    self.data()->*slot = std::move(value);
  } catch (...) {
    const QString why = assistantError(std::current_exception());
    if (!self) co_return std::shared_ptr<Api>();
    self->_error = failureLine(FailureKind::loadFailed, why);
    self->rebuildLater();
    co_return std::shared_ptr<Api>();
  }
  self->rebuildLater();
  co_return api;
}

// The earlier versions of one note, collapsed at first.
class NoteWasTile : public QWidget {
  Q_OBJECT
 public:
  explicit NoteWasTile(const AssistantNote& note, std::function<QDateTime()> now, QWidget* parent = nullptr);
  bool expanded() const { return _expanded; }
  void toggle();

 private:
  void _fill();
  AssistantNote _note;
  std::function<QDateTime()> _now;
  bool _expanded = false;
  QVBoxLayout* _column;
};

class AssistantNotesBody : public LearningBody {
  Q_OBJECT
 public:
  explicit AssistantNotesBody(LearningSession session, QWidget* parent = nullptr);
  ~AssistantNotesBody() override { _tasks.clear(); }
  const std::optional<AssistantNotes>& notes() const { return _notes; }
  bool busy() const { return _busy; }
  void load();

 protected:
  void rebuild() override;

 private:
  QWidget* _group(QWidget* host, const QString& kind, const QString& title);
  QWidget* _row(QWidget* host, const AssistantNote& note);
  void _add(QString kind);
  void _edit(AssistantNote note);
  void _clear(QString kind, QString title);
  void _do(std::function<QCoro::Task<AssistantNotes>(AssistantApi&)> call);
  static QCoro::Task<> _load(QPointer<AssistantNotesBody> self);
  static QCoro::Task<> _run(QPointer<AssistantNotesBody> self,
                            std::function<QCoro::Task<AssistantNotes>(AssistantApi&)> call);

  std::optional<AssistantNotes> _notes;
  bool _busy = false;
};

class AssistantSkillsBody : public LearningBody {
  Q_OBJECT
 public:
  explicit AssistantSkillsBody(LearningSession session, QWidget* parent = nullptr);
  ~AssistantSkillsBody() override { _tasks.clear(); }
  const std::optional<AssistantSkillsView>& view() const { return _view; }
  const QSet<QString>& running() const { return _running; }
  void load();

 protected:
  void rebuild() override;

 private:
  QWidget* _pending(QWidget* host, const LearnedSkill& skill);
  void _open(std::optional<QString> id, QString name);
  void _do(QString key, std::function<QCoro::Task<AssistantSkillsView>(std::shared_ptr<Api>)> call,
           std::optional<QString> done = std::nullopt);
  static QCoro::Task<> _load(QPointer<AssistantSkillsBody> self);
  static QCoro::Task<> _run(QPointer<AssistantSkillsBody> self, QString key,
                            std::function<QCoro::Task<AssistantSkillsView>(std::shared_ptr<Api>)> call,
                            std::optional<QString> done);

  std::optional<AssistantSkillsView> _view;
  QSet<QString> _running;
};

// The page of one skill: a learned one by id, else a built-in one by name.
class SkillScreenBody : public LearningBody {
  Q_OBJECT
 public:
  SkillScreenBody(LearningSession session, std::optional<QString> skillId, QString bundledName,
                  std::function<void(const QString& title)> retitle, QWidget* parent = nullptr);
  ~SkillScreenBody() override { _tasks.clear(); }
  const std::optional<SkillDetail>& detail() const { return _detail; }
  bool busy() const { return _busy; }
  void load();
  // Whether a revision row offers "Вернуть эту версию".
  static bool canRollBack(const SkillDetail& detail, int index);

 protected:
  void rebuild() override;

 private:
  QString _title() const;
  void _decide(bool approve, std::optional<QString> content = std::nullopt);
  static QCoro::Task<> _load(QPointer<SkillScreenBody> self);
  static QCoro::Task<> _decideTask(QPointer<SkillScreenBody> self, bool approve, std::optional<QString> content);
  static QCoro::Task<> _edit(QPointer<SkillScreenBody> self);
  static QCoro::Task<> _rollback(QPointer<SkillScreenBody> self, QString revisionId);
  static QCoro::Task<> _delete(QPointer<SkillScreenBody> self);
  void _close();

  std::optional<QString> _id;
  QString _name;
  std::function<void(const QString&)> _retitle;
  std::optional<SkillDetail> _detail;
  bool _busy = false;
};

// The owner's portrait and the history of cleanups, each of which can be returned to.
class AssistantPortraitBody : public LearningBody {
  Q_OBJECT
 public:
  explicit AssistantPortraitBody(LearningSession session, QWidget* parent = nullptr);
  ~AssistantPortraitBody() override { _tasks.clear(); }
  const std::optional<assistant::AssistantPortrait>& portrait() const { return _portrait; }
  const std::vector<assistant::NotesRevision>& revisions() const { return _revisions; }
  bool busy() const { return _busy; }
  void load();

 protected:
  void rebuild() override;

 private:
  static QCoro::Task<> _load(QPointer<AssistantPortraitBody> self);
  static QCoro::Task<> _rollback(QPointer<AssistantPortraitBody> self, QString revisionId);

  std::optional<assistant::AssistantPortrait> _portrait;
  std::vector<assistant::NotesRevision> _revisions;
  bool _busy = false;
};

// The word of a notes revision's "by".
QString notesRevisionBy(const QString& by);

// The text of a corrected skill, untrimmed, or none when cancelled.
QCoro::Task<std::optional<QString>> editSkillDialog(QWidget* context, QString title, QString text);
// A note's text, trimmed, or none when cancelled.
QCoro::Task<std::optional<QString>> askNoteText(QWidget* context, QString title, QString initial = {},
                                                QString ok = QStringLiteral("Сохранить"));

settings::SubScreen* makeNotesPage(LearningSession session);
settings::SubScreen* makeSkillsPage(LearningSession session);
settings::SubScreen* makePortraitPage(LearningSession session);
settings::SubScreen* makeSkillScreen(LearningSession session, std::optional<QString> skillId, QString bundledName);
// Pushes the skills page over context's window (the assistant chat header's entry).
void openSkillsPage(QWidget* context, AppState& state);

// The skills entry's subtitle: the pending count, else "Выученные и встроенные".
QString skillsEntrySubtitle(const std::optional<AssistantSkillsView>& view);

// The learning block of the assistant page.
class AssistantLearning : public QWidget {
  Q_OBJECT
 public:
  using Save = std::function<void(Json patch)>;
  AssistantLearning(LearningSession session, AssistantSettings settings, Save save, bool enabled,
                    QWidget* parent = nullptr);
  ~AssistantLearning() override;
  // New settings from the page: the controls follow, no reload.
  void setSettings(AssistantSettings settings, bool enabled);
  bool busy() const { return _busy; }
  const std::optional<AssistantSkillsView>& skills() const { return _skills; }
  void load();

 private:
  void _rebuild();
  void _open(settings::SubScreen* page);
  static QCoro::Task<> _load(QPointer<AssistantLearning> self);
  static QCoro::Task<> _now(QPointer<AssistantLearning> self);

  LearningSession _session;
  AssistantSettings _settings;
  Save _save;
  bool _enabled;
  std::optional<AssistantSkillsView> _skills;
  std::optional<AssistantNotes> _notes;
  std::optional<assistant::AssistantPortrait> _portrait;
  bool _busy = false;
  QVBoxLayout* _column;
  QWidget* _content = nullptr;
  platform::TaskSet _tasks;
};

}  // namespace assistant_settings
