#pragma once

// The card under an assistant reply that proposes a skill: what it is, why
// and when it fires, its text on demand, and the three answers (accept,
// correct and accept, decline). Decisions are kept for the run by revision,
// so a card made again for a decided revision shows the decision.

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

#include "assistant/skill_decision.h"
#include "core/json.h"
#include "state/account_face.h"

class QPlainTextEdit;
class QVBoxLayout;

namespace assistant {

// The proposal as the card reads it ("route_meta"."skill_proposal").
struct SkillProposalView {
  QString skillId, revisionId, name, description, why, content;
  QStringList triggers;
  bool isNew = false;
  static SkillProposalView of(const Json& map);
};

// The reply's proposal map, when its "route_meta" holds one.
std::optional<Json> skillProposalOf(const Json& message);

class AssistantSkillProposalCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 460;

  AssistantSkillProposalCard(AccountFace account, Json proposal, QString messageId,
                             QWidget* parent = nullptr);
  ~AssistantSkillProposalCard() override;

  // New inputs: nothing happens while the message and the revision stay.
  void setInputs(Json proposal, QString messageId);

  const SkillProposalView& proposal() const { return _p; }
  // "approved", "editedAndApproved", "declined", "alreadyHandled"; none while undecided.
  const std::optional<QString>& status() const { return _status; }
  const QString& currentContent() const { return _currentContent; }
  const std::optional<QString>& error() const { return _error; }
  bool editing() const { return _editing; }
  bool expanded() const { return _expanded; }
  bool busy() const { return _approving || _saving || _declining; }
  QPlainTextEdit* editor() const { return _editor; }

  void toggleText();
  void openEditor();
  void closeEditor();
  QCoro::Task<> approve();
  QCoro::Task<> saveAndApprove();
  QCoro::Task<> decline();

  // The run's remembered decisions (tests start from none).
  static void forgetDecisions();

  // Laid out at most 460 wide, whatever a row offers.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  void _syncFromProps();
  void _rebuild();
  QCoro::Task<> _decide(SkillVerdict verdict, std::optional<QString> edited);
  void _remember(const QString& status, std::optional<QString> content = std::nullopt);
  void _failed(std::exception_ptr error);
  static void failed(QPointer<AssistantSkillProposalCard> self, const AccountFace& account,
                     std::exception_ptr error);
  QString _key(const char* prefix) const;

  static QHash<QString, QString>& _resolved();
  static QHash<QString, QString>& _resolvedContent();

  AccountFace _account;
  SkillProposalView _p;
  QString _messageId;
  QString _currentContent;
  std::optional<QString> _status;
  bool _expanded = false, _editing = false;
  bool _approving = false, _saving = false, _declining = false;
  std::optional<QString> _error;
  QString _editorText;
  QVBoxLayout* _column = nullptr;
  QPointer<QWidget> _body;
  QPlainTextEdit* _editor = nullptr;
};

}  // namespace assistant
