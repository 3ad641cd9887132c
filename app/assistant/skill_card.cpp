#include "assistant/skill_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "api/api_error.h"
#include "api/assistant_api.h"
#include "api/human_error.h"
#include "assistant/skill_decision.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "state/account_face.h"
#include "state/assistant_hub.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant {

namespace {

QString textAt(const Json& map, const char* key) { return jsTrim(jsonMemberText(map, key)); }

bool isGone(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    return e.message == u"revision_gone";
  } catch (...) {
    // Any other failure is no gone revision; the caller keeps it.
    return false;
  }
}

// A bordered card of at most 460 px.
class CardFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTokens& t = AppTokens::of(this);
    const QPainterPath shape = roundedRect(QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4), 14);
    p.fillPath(shape, t.card);
    p.setPen(QPen(t.border, 0.8));
    p.drawPath(shape);
  }
};

void setMono(QPlainTextEdit* edit) {
  QFont f = AppText::code().font();
  edit->setFont(f);
  edit->setFrameShape(QFrame::NoFrame);
  edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

}  // namespace

SkillProposalView SkillProposalView::of(const Json& map) {
  SkillProposalView p;
  p.skillId = textAt(map, "skill_id");
  p.revisionId = textAt(map, "revision_id");
  p.name = textAt(map, "name");
  p.description = textAt(map, "description");
  p.why = textAt(map, "why");
  p.content = jsonMemberText(map, "content");
  if (const Json* triggers = jsonFind(map, "triggers"); triggers && triggers->is_array())
    for (const Json& item : *triggers) {
      if (item.is_null()) continue;
      const QString text = jsTrim(jsonTextForm(item));
      if (!text.isEmpty()) p.triggers << text;
    }
  p.isNew = jsonTrue(map, "is_new");
  return p;
}

std::optional<Json> skillProposalOf(const Json& message) {
  const Json* meta = jsonFind(message, "route_meta");
  if (!meta || !meta->is_object()) return std::nullopt;
  const Json* proposal = jsonFind(*meta, "skill_proposal");
  if (!proposal || !proposal->is_object()) return std::nullopt;
  return *proposal;
}

QHash<QString, QString>& AssistantSkillProposalCard::_resolved() {
  static QHash<QString, QString> all;
  return all;
}

QHash<QString, QString>& AssistantSkillProposalCard::_resolvedContent() {
  static QHash<QString, QString> all;
  return all;
}

void AssistantSkillProposalCard::forgetDecisions() {
  _resolved().clear();
  _resolvedContent().clear();
}

AssistantSkillProposalCard::AssistantSkillProposalCard(AccountFace account, Json proposal,
                                                       QString messageId, QWidget* parent)
    : QWidget(parent),
      _account(std::move(account)),
      _p(SkillProposalView::of(proposal)),
      _messageId(std::move(messageId)) {
  setObjectName(QStringLiteral("skill-proposal-card-") + _messageId);
  setMaximumWidth(kMaxWidth);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _syncFromProps();
  _rebuild();
}

AssistantSkillProposalCard::~AssistantSkillProposalCard() = default;

int AssistantSkillProposalCard::heightForWidth(int width) const {
  return QWidget::heightForWidth(std::min(width, kMaxWidth));
}

QString AssistantSkillProposalCard::_key(const char* prefix) const {
  return QString::fromLatin1(prefix) + _p.revisionId;
}

void AssistantSkillProposalCard::_syncFromProps() {
  _status.reset();
  if (!_p.revisionId.isEmpty())
    if (auto it = _resolved().constFind(_p.revisionId); it != _resolved().constEnd()) _status = *it;
  auto kept = _p.revisionId.isEmpty() ? _resolvedContent().constEnd() : _resolvedContent().constFind(_p.revisionId);
  _currentContent = kept != _resolvedContent().constEnd() ? *kept : _p.content;
  _editorText = _currentContent;
}

void AssistantSkillProposalCard::setInputs(Json proposal, QString messageId) {
  SkillProposalView next = SkillProposalView::of(proposal);
  if (messageId == _messageId && next.revisionId == _p.revisionId) return;
  _p = std::move(next);
  _messageId = std::move(messageId);
  setObjectName(QStringLiteral("skill-proposal-card-") + _messageId);
  _editing = false;
  _error.reset();
  _syncFromProps();
  _rebuild();
}

void AssistantSkillProposalCard::_rebuild() {
  if (_body) {
    _body->hide();
    _column->removeWidget(_body);
    _body->deleteLater();
  }
  _editor = nullptr;
  auto* card = new CardFrame(this);
  _body = card;
  const AppTokens& t = AppTokens::of(this);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(8);
  QPointer<AssistantSkillProposalCard> self(this);

  auto* head = new QHBoxLayout();
  head->setSpacing(8);
  auto* spark = new LucideIcon(QStringLiteral("sparkles"), 16, card);
  spark->setColor(t.accent);
  head->addWidget(spark);
  head->addWidget(new AppBadge(_p.isNew ? QStringLiteral("Новый навык") : QStringLiteral("Обновление навыка"), {}, card));
  if (!_p.name.isEmpty()) head->addWidget(new KitLabel(_p.name, AppText::weight(AppText::body(), 600), t.text, 1, card), 1);
  else head->addStretch(1);
  col->addLayout(head);
  if (!_p.description.isEmpty()) col->addWidget(new KitLabel(_p.description, AppText::body(), t.text, 0, card));
  if (!_p.why.isEmpty())
    col->addWidget(new KitLabel(QStringLiteral("Почему: ") + _p.why, AppText::caption(), t.text3, 0, card));
  if (!_p.triggers.isEmpty())
    col->addWidget(new KitLabel(QStringLiteral("Когда срабатывает: ") + _p.triggers.join(QStringLiteral(", ")),
                                AppText::caption(), t.text3, 0, card));
  if (!_currentContent.isEmpty()) {
    auto* toggle = new AppButton(_expanded ? QStringLiteral("Скрыть текст навыка") : QStringLiteral("Показать текст навыка"),
                                 [self] {
                                   if (self) self->toggleText();
                                 },
                                 AppButtonKind::text, AppButtonSize::sm, card);
    toggle->setIcon(_expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"));
    toggle->setObjectName(_key("skill-prop-toggle-"));
    col->addWidget(toggle, 0, Qt::AlignLeft);
    if (_expanded) {
      auto* box = new QPlainTextEdit(card);
      box->setObjectName(_key("skill-prop-content-box-"));
      setMono(box);
      box->setReadOnly(true);
      box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      box->setPlainText(_currentContent);
      // As tall as the text, up to 240; longer texts scroll.
      const int lines = std::min<qsizetype>(_currentContent.count(u'\n') + 1, 40);
      box->setFixedHeight(std::min(240, int(lines) * box->fontMetrics().lineSpacing() + 16));
      QPalette pal = box->palette();
      pal.setColor(QPalette::Base, t.inset());
      pal.setColor(QPalette::Text, t.text);
      box->setPalette(pal);
      col->addWidget(box);
    }
  }
  if (_error) {
    auto* err = new KitLabel(*_error, AppText::caption(), t.red, 0, card);
    err->setObjectName(_key("skill-prop-error-"));
    col->addWidget(err);
  }

  auto* actions = new QHBoxLayout();
  actions->setSpacing(8);
  const bool busyNow = busy();
  if (_status) {
    const bool accepted = *_status == u"approved" || *_status == u"editedAndApproved";
    const QString line = *_status == u"approved"            ? QStringLiteral("✓ Навык принят")
                         : *_status == u"editedAndApproved" ? QStringLiteral("✓ Исправлен и принят")
                         : *_status == u"declined"          ? QStringLiteral("Отклонено")
                                                            : QStringLiteral("Уже обработано");
    auto* status = new KitLabel(line, AppText::weight(AppText::body(), 600), accepted ? t.green : t.text3, 1, card);
    status->setObjectName(_key("skill-prop-status-"));
    col->addWidget(status);
  } else if (_editing) {
    auto* editor = new QPlainTextEdit(card);
    editor->setObjectName(_key("skill-prop-editor-"));
    setMono(editor);
    editor->setPlainText(_editorText);
    const int line = editor->fontMetrics().lineSpacing();
    editor->setMinimumHeight(line * 4 + 12);
    editor->setMaximumHeight(line * 12 + 12);
    _editor = editor;
    col->addWidget(editor);
    auto* save = new AppButton(QStringLiteral("Сохранить и принять"), {}, AppButtonKind::primary, AppButtonSize::md, card);
    save->setObjectName(_key("skill-prop-save-"));
    save->setBusy(_saving);
    const auto canSave = [self, save] {
      if (!self) return;
      const bool on = !self->busy() && !jsTrim(self->_editorText).isEmpty();
      save->setOnPressed(on ? std::function<void()>([self] {
        if (self) platform::outliving([&] { return self->saveAndApprove(); });
      })
                            : std::function<void()>());
    };
    connect(editor, &QPlainTextEdit::textChanged, save, [self, editor, canSave] {
      if (!self) return;
      self->_editorText = editor->toPlainText();
      canSave();
    });
    canSave();
    auto* cancel = new AppButton(QStringLiteral("Отмена"), busyNow ? std::function<void()>() : [self] {
      if (self) self->closeEditor();
    }, AppButtonKind::text, AppButtonSize::md, card);
    cancel->setObjectName(_key("skill-prop-cancel-"));
    actions->addWidget(save);
    actions->addWidget(cancel);
    actions->addStretch(1);
  } else {
    const auto when = [busyNow](std::function<void()> f) { return busyNow ? std::function<void()>() : f; };
    auto* ok = new AppButton(QStringLiteral("Согласен"), when([self] {
      if (self) platform::outliving([&] { return self->approve(); });
    }), AppButtonKind::primary, AppButtonSize::md, card);
    ok->setObjectName(_key("skill-prop-approve-"));
    ok->setBusy(_approving);
    auto* edit = new AppButton(QStringLiteral("Поправить"), when([self] {
      if (self) self->openEditor();
    }), AppButtonKind::secondary, AppButtonSize::md, card);
    edit->setObjectName(_key("skill-prop-edit-"));
    auto* no = new AppButton(QStringLiteral("Отклонить"), when([self] {
      if (self) platform::outliving([&] { return self->decline(); });
    }), AppButtonKind::text, AppButtonSize::md, card);
    no->setObjectName(_key("skill-prop-decline-"));
    no->setBusy(_declining);
    actions->addWidget(ok);
    actions->addWidget(edit);
    actions->addWidget(no);
    actions->addStretch(1);
  }
  if (!_status) col->addLayout(actions);
  else delete actions;
  _column->addWidget(card);
  updateGeometry();
}

void AssistantSkillProposalCard::toggleText() {
  _expanded = !_expanded;
  _rebuild();
}

void AssistantSkillProposalCard::openEditor() {
  if (_status || busy()) return;
  _editorText = _currentContent;
  _editing = true;
  _error.reset();
  _rebuild();
}

void AssistantSkillProposalCard::closeEditor() {
  _editing = false;
  _rebuild();
}

void AssistantSkillProposalCard::_remember(const QString& status, std::optional<QString> content) {
  if (!_p.revisionId.isEmpty()) {
    _resolved().insert(_p.revisionId, status);
    if (content) _resolvedContent().insert(_p.revisionId, *content);
  }
  _status = status;
  if (content) _currentContent = *content;
}

void AssistantSkillProposalCard::_failed(std::exception_ptr error) {
  _approving = _saving = _declining = false;
  if (isGone(error)) {
    _editing = false;
    _error.reset();
    _remember(QStringLiteral("alreadyHandled"));
  } else {
    _error = assistantError(error);
  }
  _rebuild();
}

// A failed action: "revision_gone" reloads the hub and settles the card
// silently; anything else is said and shown under the card (when it is still there).
void AssistantSkillProposalCard::failed(QPointer<AssistantSkillProposalCard> self,
                                        const AccountFace& account, std::exception_ptr error) {
  const bool open = !account.disposed();
  if (isGone(error)) {
    if (open) platform::outliving([&] { return account.assistant()->load(); });
  } else if (open) {
    account.say(assistantError(error), failureKind(error));
  }
  if (self) self->_failed(error);
}

QCoro::Task<> AssistantSkillProposalCard::approve() { return _decide(SkillVerdict::approve, std::nullopt); }

QCoro::Task<> AssistantSkillProposalCard::saveAndApprove() { return _decide(SkillVerdict::approve, _editorText); }

QCoro::Task<> AssistantSkillProposalCard::decline() { return _decide(SkillVerdict::decline, std::nullopt); }

QCoro::Task<> AssistantSkillProposalCard::_decide(SkillVerdict verdict, std::optional<QString> edited) {
  if (_p.skillId.isEmpty() || _p.revisionId.isEmpty() || busy() || _status || _account.disposed())
    co_return;
  if (edited && jsTrim(*edited).isEmpty()) co_return;
  QPointer<AssistantSkillProposalCard> self(this);
  const AccountFace account = _account;
  // The busy mark of the pressed button.
  using Card = AssistantSkillProposalCard;
  bool Card::*const flag = edited ? &Card::_saving : verdict == SkillVerdict::approve ? &Card::_approving : &Card::_declining;
  this->*flag = true;
  _error.reset();
  _rebuild();
  const QString name = _p.name;
  std::exception_ptr failure;
  try {
    auto call = decideSkill(account.api(), _p.skillId, _p.revisionId, verdict, edited);
    co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    failed(self, account, failure);
    co_return;
  }
  if (!account.disposed()) platform::outliving([&] { return account.assistant()->load(); });
  if (!self) co_return;
  self.data()->*flag = false;
  if (edited) self->_editing = false;
  if (verdict == SkillVerdict::decline) self->_remember(QStringLiteral("declined"));
  else if (edited) self->_remember(QStringLiteral("editedAndApproved"), edited);
  else self->_remember(QStringLiteral("approved"));
  self->_rebuild();
  if (verdict == SkillVerdict::approve && !account.disposed()) account.say(skillDecidedText(name, verdict));
}

}  // namespace assistant
