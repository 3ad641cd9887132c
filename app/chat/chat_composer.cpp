// The composer's flags, keys, paste and menu, the submit entry, the busy
// question, the chip row's fit and the chips' actions.

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QBuffer>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTimer>

#include "api/providers.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "composer/busy_menu.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "composer/composer_fit.h"
#include "model_picker/model_choice.h"
#include "model_picker/model_picker.h"
#include "composer/composer_part.h"
#include "machines/machine_chips.h"
#include "media_studio/chat_studio.h"
#include "composer/agent_switch.h"
#include "composer/quoting.h"
#include "ui/kit/mac_menu.h"
#include "state/uploads_face.h"

// ---- Flags ------------------------------------------------------------------

bool ChatState::_fedMirror() const {
  const auto fed = _fed();
  return fed && fed->mirror();
}

bool ChatState::_hideModel() const {
  const auto fed = _fed();
  if (!fed || !fed->mirror()) return false;
  AppState* state = _view.state;
  if (!fed->ai && !fed->aiSponsored.is_object()) return true;
  if (!state) return false;
  if (state->fedNoAi()) return true;
  if (state->fedOwnAllowed()) return false;
  return state->fedHostModel().has_value();
}

bool ChatState::_hasContent() const {
  AppState* state = _view.state;
  if (!state) return false;
  if (_input)
    for (QTextBlock b = _input->document()->begin(); b.isValid(); b = b.next())
      if (!jsTrim(b.text()).isEmpty()) return true;
  if (const UploadsFace files(state); !files.attachments().empty() || !files.uploads().empty()) return true;
  if (_quotes && (_quotes->of(_draftKey) || _quotes->replyOf(_draftKey))) return true;
  return false;
}

ChatState::ComposerFlags ChatState::_composerFlags() const {
  ComposerFlags f;
  AppState* state = _view.state;
  f.assistant = _assistantMode();
  f.media = _mediaOn();
  f.mediaWhy = _mediaWhy();
  if (f.media) f.studio = _studioName();
  f.narrow = isNarrow(this);
  f.recording = _recording;
  f.busy = state && !state->liveTurn.is_null() && !f.assistant;
  f.canSend = !state || !state->sending() || f.assistant;
  f.hasContent = _hasContent();
  f.fedMirror = _fedMirror();
  f.hideModel = _hideModel();
  return f;
}

QString ChatState::assistantName() const {
  AppState* state = _view.state;
  const AssistantHub* hub = state ? state->assistantIfMade() : nullptr;
  return hub ? hub->name() : QStringLiteral("Помощник");
}

// ---- The field --------------------------------------------------------------

void ChatState::_suggest(const QString& text) {
  if (!_input) return;
  _input->setValue(text);
  _input->setFocus(Qt::OtherFocusReason);
}

void ChatState::_composerText() {
  if (!_composer || !_input) return;
  _composer->box()->chipRow()->refreshSend();
  _input->fitHeight();
  // The session's draft follows every change, so its revision is the text's.
  _flush();
  _saveDraftsSoon();
}

bool ChatState::_composerKey(QKeyEvent* event) {
  if (_recording) return true;
  if (_mentionKey(event)) return true;
  if (event->type() != QEvent::KeyPress) return false;
  const bool mainEnter = event->key() == Qt::Key_Return && !(event->modifiers() & Qt::KeypadModifier);
  if (mainEnter && !(event->modifiers() & Qt::ShiftModifier)) {
    platform::outliving([&] { return _submitAsked(); });
    return true;
  }
  // Backspace in an empty field takes the last attachment away, as its remove button does.
  if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier && _input &&
      _input->document()->isEmpty())
    return _removeLastAttachment();
  return false;
}

bool ChatState::_removeLastAttachment() {
  AppState* state = _view.state;
  if (!state) return false;
  const UploadsFace files(state);
  if (!files.uploads().empty()) {
    const UploadPtr last = files.uploads().back();  // the list changes under the call
    state->cancelUpload(last);
    return true;
  }
  if (!files.attachments().empty()) {
    const Json last = files.attachments().back();
    state->unattach(last);
    return true;
  }
  return false;
}

QCoro::Task<> ChatState::_fieldMenu(QPoint global) {
  QPointer<ChatState> self(this);
  if (!_input) co_return;
  const QTextCursor cursor = _input->textCursor();
  const bool selected = cursor.hasSelection();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  const bool text = data && data->hasText() && !data->text().isEmpty();
  const bool all = !_input->toPlainText().isEmpty() &&
                   !(cursor.selectionStart() == 0 && cursor.selectionEnd() == _input->toPlainText().size());
  QList<MacMenuItem<QString>> items;
  auto item = [](const QString& label, const QString& value, const QString& icon) {
    MacMenuItem<QString> i;
    i.label = label;
    i.value = value;
    i.icon = icon;
    return i;
  };
  const bool paste = text && !_recording;
  if (!paste && _clipboardHasFile && !_recording)
    items.push_back(item(QStringLiteral("Вставить"), QStringLiteral("paste"), QStringLiteral("clipboard-paste")));
  if (selected) {
    items.push_back(item(QStringLiteral("Вырезать"), QStringLiteral("cut"), QStringLiteral("scissors")));
    items.push_back(item(QStringLiteral("Копировать"), QStringLiteral("copy"), QStringLiteral("copy")));
  }
  if (paste) items.push_back(item(QStringLiteral("Вставить"), QStringLiteral("paste"), QStringLiteral("clipboard-paste")));
  if (all) items.push_back(item(QStringLiteral("Выделить всё"), QStringLiteral("all"), QStringLiteral("text-select")));
  if (items.empty()) co_return;
  auto shown = showMacMenu<QString>(this, QPointF(global), std::move(items));
  const auto chosen = co_await std::move(shown);
  if (!self || !self->_mounted() || !chosen || !self->_input) co_return;
  if (*chosen == QLatin1String("cut")) self->_input->cut();
  else if (*chosen == QLatin1String("copy")) self->_input->copy();
  else if (*chosen == QLatin1String("paste")) self->_handleSmartPaste();
  else if (*chosen == QLatin1String("all")) self->_input->selectAll();
}

// ---- Submitting -------------------------------------------------------------

void ChatState::_submit(std::optional<bool> steer) {
  AppState* state = _view.state;
  if (!state) return;
  // Whatever comes of the send, the text is on disk first.
  _saveDrafts();
  if (_mediaWhy()) return;
  if (_mediaOn()) {
    if (state->uploading() < 1) platform::outliving([&] { return _send(); });
    return;
  }
  _post(steer);
}

QCoro::Task<> ChatState::_submitAsked() {
  QPointer<ChatState> self(this);
  AppState* state = _view.state;
  if (!state) co_return;
  if (!_mediaOn() && !_assistantMode() && !state->liveTurn.is_null() && _hasContent()) {
    _saveDrafts();
    auto asked = _askBusyKind();
    const auto answer = co_await std::move(asked);
    if (!answer || !self || !self->_mounted()) co_return;
    self->_submit(*answer);
    co_return;
  }
  _submit();
}

QCoro::Task<std::optional<bool>> ChatState::_askBusyKind() {
  AppState* state = _view.state;
  if (!state) co_return std::nullopt;
  const bool files = busyWithFiles(UploadsFace(state));
  QWidget* steer = _composer ? _composer->box()->chipRow()->steerButton() : nullptr;
  auto asked = askBusyKind(this, steer, files, state);
  co_return co_await std::move(asked);
}

// ---- The chip row -----------------------------------------------------------

ComposerFit ChatState::_fit(bool busy, bool narrow, qreal width) const {
  AppState* state = _view.state;
  ChipRowFacts facts;
  facts.busy = busy;
  facts.narrow = narrow;
  facts.mediaMode = _mediaOn();
  facts.assistantChat = _assistantMode();
  if (state) {
    facts.chatOpen = state->currentThreadId().has_value();
    facts.machinesEmpty = state->machines().empty();
    facts.agentOn = state->agentOn();
    facts.accessKnown = state->accessKnown();
    facts.effortOffered = effortChoice(*state).has_value();
    facts.consiliumSet = state->consiliumOn();
  }
  facts.modelHidden = _hideModel();
  const QWidget* context = this;
  facts.agentWidth = [context](bool word) { return AgentSwitch::widthOf(context, word); };
  QPointer<AppState> session(state);
  facts.whereWidth = [context, session](bool chevrons, bool compact, bool tight) -> qreal {
    return session ? machines::WhereChip::widthOf(context, *session, chevrons, compact, tight) : 0;
  };
  facts.accessWidth = [context, session](bool chevrons, bool compact, bool tight) -> qreal {
    return session ? machines::AccessChip::widthOf(context, *session, chevrons, compact, tight) : 0;
  };
  return fitChipRow(facts, width);
}

void ChatState::_agentChanged(bool on) {
  AppState* state = _view.state;
  if (state) platform::outliving([&] { return state->setAgent(on); });
}

QCoro::Task<> ChatState::_toggleAutopilot() {
  QPointer<AppState> state = _view.state;
  if (!state) co_return;
  auto set = state->setAutopilot(state->autopilotOn() ? 0 : 24);
  co_await std::move(set);
}

QCoro::Task<> ChatState::_openModelPicker(bool withEffort) {
  QPointer<AppState> state = _view.state;
  if (!state) co_return;
  // The "Режим и модель" picker opens on the composer's kind, text here.
  if (const std::shared_ptr<ChatStudio> studio = _hooks.studio) {
    auto shown = studio->pickWorkspace(this, *state, withEffort);
    co_await std::move(shown);
    co_return;
  }
  auto shown = showModelSheet(this, *state, withEffort);
  co_await std::move(shown);
}

void ChatState::_limitChip() {
  AppState* state = _view.state;
  if (!state || !state->composerModel || providers::isAutoModel(*state->composerModel)) return;
  const QString provider = jsonString(state->currentModel(), "provider").value_or(QString());
  if (!state->limitsNeedRefresh() && !state->chipFactsNeedRefresh(provider)) return;
  QPointer<ChatState> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->_mounted() || !self->_view.state) return;
    AppState* state = self->_view.state;
    platform::outliving([&] { return state->freshLimits(); });
    platform::outliving([&] { return state->freshChipFacts(jsonString(state->currentModel(), "provider").value_or(QString())); });
  });
}
