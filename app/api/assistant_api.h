#pragma once

// The personal assistant's endpoints. Each call is one request through the
// session's Api; answers are read tolerantly into records, except strict
// fields (AssistantTypeError) and the required texts (ApiError 502
// "bad_answer"). Every id put into a path is one encoded segment.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "api/assistant_info.h"
#include "api/assistant_records.h"
#include "core/json.h"

class Api;

// The user text of a failed assistant operation.
QString assistantError(std::exception_ptr error);

class AssistantApi {
 public:
  explicit AssistantApi(std::shared_ptr<Api> api) : _api(std::move(api)) {}

  // Assistant, chat, tasks and approvals.
  QCoro::Task<std::optional<AssistantInfo>> get();  // none on 404
  QCoro::Task<AssistantInfo> put(Json patch, std::optional<int> pauseMinutes = std::nullopt);
  QCoro::Task<std::vector<AssistantTask>> tasks();
  QCoro::Task<std::vector<TaskProgress>> taskProgress();
  QCoro::Task<std::vector<AssistantApproval>> approvals();
  QCoro::Task<QString> ensureThread();
  QCoro::Task<Json> stopAll();
  QCoro::Task<> rejectTask(QString taskId);
  QCoro::Task<> stopTask(QString taskId);
  QCoro::Task<Json> approvalRequest(QString actionId);
  QCoro::Task<Json> decideApproval(QString actionId, bool allow);

  // Voice.
  QCoro::Task<std::optional<LiveStatus>> live();  // none on any failure
  QCoro::Task<QString> liveTicket();
  QCoro::Task<Said> say(QString messageId, QString text);
  QCoro::Task<Heard> hear(QByteArray audio, QString language, QString contentType);

  // Journal.
  QCoro::Task<std::vector<AssistantRun>> runs();
  QCoro::Task<std::vector<AssistantItem>> items();
  QCoro::Task<AssistantItem> feedback(QString itemId, int level, std::optional<QString> rule);

  // Skills.
  QCoro::Task<AssistantSkillsView> skills();
  QCoro::Task<SkillDetail> bundledSkill(QString name);
  QCoro::Task<SkillDetail> skill(QString skillId);
  QCoro::Task<AssistantSkillsView> setBundled(QString name, bool enabled);
  QCoro::Task<AssistantSkillsView> setSkill(QString skillId, bool enabled);
  QCoro::Task<AssistantSkillsView> deleteSkill(QString skillId);
  QCoro::Task<AssistantSkillsView> approve(QString skillId, QString revisionId,
                                           std::optional<QString> content = std::nullopt);
  QCoro::Task<AssistantSkillsView> decline(QString skillId, QString revisionId);
  QCoro::Task<SkillDetail> rollback(QString skillId, QString revisionId);
  QCoro::Task<> learnNow();

  // Memory notes; each gives the whole set.
  QCoro::Task<AssistantNotes> notes(bool history = false);
  QCoro::Task<AssistantNotes> addNote(QString kind, QString text);
  QCoro::Task<AssistantNotes> editNote(QString noteId, QString text);
  QCoro::Task<AssistantNotes> confirmNote(QString noteId);
  QCoro::Task<AssistantNotes> removeNote(QString noteId);
  QCoro::Task<AssistantNotes> clearNotes(QString kind);

  // Watches, browser routes, contacts, webhooks; none on 404 where noted.
  QCoro::Task<std::optional<std::vector<AssistantMonitor>>> monitors();
  QCoro::Task<> deleteMonitor(QString watchId);
  QCoro::Task<std::optional<std::vector<Json>>> browserRoutes();
  QCoro::Task<Json> deleteBrowserRoute(QString routeId);
  QCoro::Task<std::optional<std::vector<Json>>> contacts();
  QCoro::Task<std::vector<Json>> contactRequests();
  QCoro::Task<Json> createContact(QString name);
  QCoro::Task<Json> decideContactRequest(QString requestId, bool accept);
  QCoro::Task<Json> deleteContact(QString contactId);
  QCoro::Task<std::optional<std::vector<Json>>> hooks();
  QCoro::Task<Json> createHook(Json body);
  QCoro::Task<Json> updateHook(QString hookId, Json body);
  QCoro::Task<Json> deleteHook(QString hookId);
  QCoro::Task<std::vector<Json>> hookEvents(QString hookId);

  // Runs on demand and the self-check.
  QCoro::Task<> digest();
  QCoro::Task<> check();
  QCoro::Task<DoctorReport> doctor();
  QCoro::Task<DoctorFixed> doctorFix(std::optional<QStringList> fixes = std::nullopt);

 private:
  std::shared_ptr<Api> _api;
};
