// The mention list of the composer.

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "composer/composer_part.h"
#include "composer/mentions.h"

struct ChatMentions {
  QPointer<MentionPicker> picker;
};

namespace {

// The picker of one chat screen: it follows the screen's field and session.
class ChatMentionPicker : public MentionPicker {
 public:
  ChatMentionPicker(ChatState& screen, QWidget* parent) : MentionPicker(nullptr, nullptr, parent), _screen(screen) {
    onHeightChanged = [this] {
      if (ComposerArea* area = _screen.composerView()) area->box()->fitColumn();
    };
  }

  // The field is made after the box's column pieces; it is taken up here.
  void follow() {
    AppState* state = _screen.state();
    setApi(state ? state->api : nullptr);
    if (field() != _screen.composerField()) setField(_screen.composerField());
  }

  void refresh() override { follow(); }

 private:
  ChatState& _screen;
};

}  // namespace

ComposerPart* ChatState::_mentionList(QWidget* parent) {
  auto* picker = new ChatMentionPicker(*this, parent);
  if (!_mentions) _mentions = std::make_shared<ChatMentions>();
  _mentions->picker = picker;
  QTimer::singleShot(0, picker, [picker] { picker->follow(); });
  return picker;
}

bool ChatState::_mentionKey(QKeyEvent* event) {
  if (!_mentions || !_mentions->picker) return false;
  auto* picker = static_cast<ChatMentionPicker*>(_mentions->picker.data());
  picker->follow();
  return picker->handleKey(event);
}
