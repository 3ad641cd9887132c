#pragma once

// Tests reach ChatState's private members through this peer:
//
//   ChatStatePeer::_flush(screen);
//   ChatStatePeer::_input(screen)->setPlainText(text);

#include <utility>

#include "chat/chat_state.h"

#define VELMORA_PEER_CALL(name)                   \
  template <typename S, typename... A>            \
  static decltype(auto) name(S& s, A&&... a) {    \
    return s.name(std::forward<A>(a)...);         \
  }
#define VELMORA_PEER_FIELD(name) \
  template <typename S>          \
  static auto& name(S& s) {      \
    return s.name;               \
  }
#define VELMORA_PEER_STATIC(name)                  \
  template <typename... A>                         \
  static decltype(auto) name(A&&... a) {           \
    return ChatState::name(std::forward<A>(a)...); \
  }

struct ChatStatePeer {
  VELMORA_PEER_FIELD(_artifactsOpen)
  VELMORA_PEER_CALL(_askAboutArtifact)
  VELMORA_PEER_CALL(_askBudget)
  VELMORA_PEER_CALL(_atMidnight)
  VELMORA_PEER_CALL(_attachAudioForStudio)
  VELMORA_PEER_CALL(_attachPhotoForStudio)
  VELMORA_PEER_CALL(_autoTitle)
  VELMORA_PEER_FIELD(_awayState)
  VELMORA_PEER_FIELD(_budgetAsking)
  VELMORA_PEER_CALL(_buildFeed)
  VELMORA_PEER_CALL(_chooseProject)
  VELMORA_PEER_FIELD(_clipboardHasFile)
  VELMORA_PEER_CALL(liveClock)
  VELMORA_PEER_CALL(_composerFlags)
  VELMORA_PEER_CALL(_composerKey)
  VELMORA_PEER_CALL(_confirmOpen)
  VELMORA_PEER_CALL(_copyDesktopFragment)
  VELMORA_PEER_FIELD(_datePillNote)
  VELMORA_PEER_FIELD(_draftKey)
  VELMORA_PEER_FIELD(_draftSave)
  VELMORA_PEER_CALL(_editPhoto)
  VELMORA_PEER_FIELD(_editingId)
  VELMORA_PEER_CALL(_enhanceMediaPrompt)
  VELMORA_PEER_CALL(_fieldMenu)
  VELMORA_PEER_CALL(_floatDate)
  VELMORA_PEER_FIELD(_floatHideTimer)
  VELMORA_PEER_CALL(_flush)
  VELMORA_PEER_CALL(_fromGallery)
  VELMORA_PEER_FIELD(_highlightId)
  VELMORA_PEER_FIELD(_input)
  VELMORA_PEER_CALL(_makeRowContext)
  VELMORA_PEER_CALL(_markUnread)
  VELMORA_PEER_CALL(_mediaOn)
  VELMORA_PEER_CALL(_moreMenu)
  VELMORA_PEER_FIELD(_mouseSelecting)
  VELMORA_PEER_CALL(_onKeyboardContentInserted)
  VELMORA_PEER_CALL(_openArtifacts)
  VELMORA_PEER_CALL(_openInTelegram)
  VELMORA_PEER_CALL(_openSearch)
  VELMORA_PEER_CALL(_openTaskChat)
  VELMORA_PEER_CALL(_openVoice)
  VELMORA_PEER_CALL(_pasteFromClipboard)
  VELMORA_PEER_STATIC(_pastedContentName)
  VELMORA_PEER_CALL(_pickNotifyMode)
  VELMORA_PEER_FIELD(_plus)
  VELMORA_PEER_CALL(_plusMenu)
  VELMORA_PEER_CALL(_post)
  VELMORA_PEER_CALL(_pullController)
  VELMORA_PEER_CALL(_quoteSelected)
  VELMORA_PEER_CALL(_reconnectGoogle)
  VELMORA_PEER_FIELD(_recordChatId)
  VELMORA_PEER_FIELD(_recording)
  VELMORA_PEER_CALL(_refreshClipboardAvailability)
  VELMORA_PEER_CALL(_renameChatDialog)
  VELMORA_PEER_FIELD(_rowCtx)
  VELMORA_PEER_CALL(_saveBytes)
  VELMORA_PEER_FIELD(_searchCurrent)
  VELMORA_PEER_FIELD(_searchHits)
  VELMORA_PEER_FIELD(_searchOpen)
  VELMORA_PEER_FIELD(_selectedText)
  VELMORA_PEER_FIELD(_selectionBarHidden)
  VELMORA_PEER_CALL(_selectionMenu)
  VELMORA_PEER_FIELD(_selectionMenuOpen)
  VELMORA_PEER_FIELD(_selectionReported)
  VELMORA_PEER_CALL(_send)
  VELMORA_PEER_CALL(_showAway)
  VELMORA_PEER_FIELD(_shownChatId)
  VELMORA_PEER_CALL(_takeBack)
  VELMORA_PEER_CALL(_takeDictated)
  VELMORA_PEER_CALL(_undoMediaPrompt)
  VELMORA_PEER_FIELD(_unreadFrom)
  VELMORA_PEER_CALL(_uploadChip)
  VELMORA_PEER_FIELD(_voice)
  VELMORA_PEER_CALL(_voiceStop)
  VELMORA_PEER_FIELD(_waitingActions)
};

#undef VELMORA_PEER_CALL
#undef VELMORA_PEER_FIELD
#undef VELMORA_PEER_STATIC
