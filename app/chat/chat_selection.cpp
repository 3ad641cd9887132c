// The chat screen's side of the feed's text selection: the selected fragment,
// the floating bar, the right-click menu and quoting the fragment.

#include <QPointer>

#include "core/js_text.h"
#include "platform/async.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "ui/blocks/feed_view.h"
#include "composer/quoting.h"
#include "feed/text_selection.h"
#include "ui/kit/mac_menu.h"

namespace {

constexpr int kQuoteLimit = 1500;
const QString& askPrefix() {
  static const QString text = QStringLiteral("Объясни подробнее: ");
  return text;
}

}  // namespace

void ChatState::_chatSelection(feed::FeedView* feed) {
  if (!feed) return;
  QPointer<ChatState> self(this);
  feed->selectionChanged = [self] {
    if (self && self->_mounted()) self->_selectionChanged();
  };
  feed->primaryHeld = [self](bool held) {
    if (!self || !self->_mounted()) return;
    if (held) self->_touchSelecting = false;
    if (!held && !self->_mouseSelecting) return;
    self->_mouseSelecting = held;
    self->_syncDesktopBarSuppressed();
  };
  feed->onSelectionAt = [self](QPointF point) {
    if (!self || !self->_isOnSelection(point)) return false;
    self->_pressedFragment = self->_selectedText;
    return true;
  };
  feed->selectionMenu = [self](QPoint global) {
    if (self && self->_mounted()) self->_tasks.start([&] { return self->_selectionMenu(global); });
  };
  feed->copySelection = [self](const QString& text) {
    if (self && self->_mounted()) self->_copyDesktopFragment(text);
  };
  // Rows that are not made copy the message's shown text.
  feed->setRowText([self](const FeedEntry& entry) -> QString {
    if (!self || entry.kind != FeedEntryKind::message) return {};
    AppState* state = self->_view.state;
    if (!state || entry.message < 0 || std::size_t(entry.message) >= state->messages.size()) return {};
    const Json& message = state->messages[std::size_t(entry.message)];
    const QString body = shownMessage(message).body;
    return jsonString(message, "role").value_or(QString()) == QLatin1String("assistant") ? shownReplyText(body) : body;
  });
}

void ChatState::_wireSelectionBar() {
  QPointer<ChatState> self(this);
  if (_selectionBar) {
    _selectionBar->onCopy = [self](const QString& text) {
      if (self && self->_mounted()) self->_copyDesktopFragment(text);
    };
    _selectionBar->onQuote = [self](const QString& text) {
      if (!self || !self->_mounted()) return;
      self->_clearDesktopSelection();
      self->_quoteSelected(text);
    };
    _selectionBar->onAsk = [self](const QString& text) {
      if (!self || !self->_mounted()) return;
      self->_clearDesktopSelection();
      self->_quoteSelected(text, true);
    };
    _selectionBar->onClear = [self] {
      if (self && self->_mounted()) self->_clearDesktopSelection();
    };
  }
}

void ChatState::_selectionChanged() {
  const QString text = _feedView ? _feedView->selectedText() : QString();
  _setSelectedFragment(text);
  if (text.isEmpty() && _touchSelecting) {
    _touchSelecting = false;
    _syncDesktopBarSuppressed();
  }
}

void ChatState::_setSelectedFragment(const QString& text) {
  if (text == _selectedText) return;
  _selectedText = text;
  if (!text.isEmpty()) _ensureSelectionBar();
  if (_selectionBar) _selectionBar->setFragment(text);
  _notifySelectionActive(!text.isEmpty());
}

void ChatState::_clearDesktopSelection() {
  if (_feedView) {
    // The feed tells back through selectionChanged; the fields below settle it either way.
    _feedView->clearSelection();
  }
  _setSelectedFragment(QString());
  _notifySelectionActive(false);
  _mouseSelecting = _touchSelecting = _selectionMenuOpen = false;
  _pressedFragment.clear();
  _syncDesktopBarSuppressed();
}

void ChatState::_copyDesktopFragment(const QString& text) {
  if (jsTrim(text).isEmpty()) return;
  _copy(text);
  _clearDesktopSelection();
}

void ChatState::_syncDesktopBarSuppressed() {
  const bool hidden = _mouseSelecting || _touchSelecting || _selectionMenuOpen;
  if (hidden == _selectionBarHidden) return;
  _selectionBarHidden = hidden;
  if (_selectionBar) _selectionBar->setSuppressed(hidden);
}

bool ChatState::_isOnSelection(QPointF viewportPoint) const {
  const bool laidOut = _feedView && _feedView->isVisible() && _feedView->hasPosition();
  const auto ends = _feedView ? _feedView->selectionEnds() : std::nullopt;
  return isOnSelection(viewportPoint, _selectedText, ends, laidOut);
}

QCoro::Task<> ChatState::_selectionMenu(QPoint global) {
  QPointer<ChatState> self(this);
  const QString text = !jsTrim(_pressedFragment).isEmpty() ? _pressedFragment : _selectedText;
  _pressedFragment.clear();
  if (jsTrim(text).isEmpty()) co_return;
  using Item = MacMenuItem<QString>;
  QList<Item> items;
  items.append(Item{.label = QStringLiteral("Копировать"),
                    .value = QStringLiteral("copy"),
                    .icon = QStringLiteral("copy"),
                    .trailing = copyShortcutLabel()});
  items.append(Item{.label = QStringLiteral("Ответить на это"),
                    .value = QStringLiteral("quote"),
                    .icon = QStringLiteral("undo-2")});
  items.append(Item{.label = QStringLiteral("Спросить об этом"),
                    .value = QStringLiteral("ask"),
                    .icon = QStringLiteral("sparkles")});
  items.append(Item::divider());
  items.append(Item{.label = QStringLiteral("Снять выделение"),
                    .value = QStringLiteral("clear"),
                    .icon = QStringLiteral("x")});
  _selectionMenuOpen = true;
  _syncDesktopBarSuppressed();
  std::optional<QString> choice;
  try {
    auto shown = showMacMenu<QString>(this, QPointF(global), std::move(items));
    choice = co_await std::move(shown);
  } catch (...) {
    if (self) {
      self->_selectionMenuOpen = false;
      self->_syncDesktopBarSuppressed();
    }
    throw;
  }
  if (!self || !self->_mounted()) co_return;
  self->_selectionMenuOpen = false;
  self->_syncDesktopBarSuppressed();
  if (!choice) co_return;
  // The text captured when the menu opened, whatever the selection is now.
  if (*choice == QLatin1String("copy")) {
    self->_copyDesktopFragment(text);
  } else if (*choice == QLatin1String("quote")) {
    self->_clearDesktopSelection();
    self->_quoteSelected(text);
  } else if (*choice == QLatin1String("ask")) {
    self->_clearDesktopSelection();
    self->_quoteSelected(text, true);
  } else if (*choice == QLatin1String("clear")) {
    self->_clearDesktopSelection();
  }
}

void ChatState::_quoteSelected(const QString& text, bool ask) {
  AppState* state = _view.state;
  const QString snippet = readableReplySnippet(text, kQuoteLimit);
  if (snippet.isEmpty()) {
    if (state) state->say(QStringLiteral("В выделенном нет текста, на который можно ответить"));
    return;
  }
  if (_quotes) _quotes->set(_draftKey, snippet);
  if (!_input) return;
  if (ask && jsTrim(_input->toPlainText()).isEmpty()) _input->setValue(askPrefix(), int(askPrefix().size()));
  _input->setFocus(Qt::OtherFocusReason);
}
