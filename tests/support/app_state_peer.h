#pragma once

// Tests reach AppState's private members through this peer:
//
//   AppStatePeer::_linkDown(state);
//   AppStatePeer::_pendingInputs(state) = Json::array();

#include <memory>
#include <utility>

#include "platform/file_shelf.h"
#include "peer_access.h"
#include "state/app_state.h"

struct AppStatePeer {
  // Sessions keep nothing on the disk: no shelf, so no chat sync either.
  static void keepNothing() {
    AppState::shelfFor = [](const QString&, const QString&) { return std::shared_ptr<FileShelf>(); };
  }

  VELMORA_PEER_CALL(_applyChat)
  VELMORA_PEER_CALL(_applyLists)
  VELMORA_PEER_CALL(_applyModelsData)
  VELMORA_PEER_CALL(_askPaint)
  VELMORA_PEER_CALL(_catchUp)
  VELMORA_PEER_CALL(_changeLocal)
  VELMORA_PEER_STATIC(AppState, _chipFactPaths)
  VELMORA_PEER_STATIC(AppState, _cloneJsonValue)
  VELMORA_PEER_CALL(_dictationName)
  VELMORA_PEER_CALL(_fedHostFor)
  VELMORA_PEER_CALL(_fedPlain)
  VELMORA_PEER_CALL(_fedSendError)
  VELMORA_PEER_CALL(_firstSubscriptionModel)
  VELMORA_PEER_CALL(_getMemoryChat)
  VELMORA_PEER_CALL(_handoffFinishingLive)
  VELMORA_PEER_CALL(_isThreadNotifyPending)
  VELMORA_PEER_STATIC(AppState, _jsonEqual)
  VELMORA_PEER_CALL(_keepChat)
  VELMORA_PEER_CALL(_keepLists)
  VELMORA_PEER_CALL(_keepPicture)
  VELMORA_PEER_CALL(_keepThumb)
  VELMORA_PEER_CALL(_landed)
  VELMORA_PEER_FIELD(_lastPaintAt)
  VELMORA_PEER_CALL(_linkDown)
  VELMORA_PEER_CALL(_linkUp)
  VELMORA_PEER_CALL(_liveTurnId)
  VELMORA_PEER_CALL(_loadChatIndex)
  VELMORA_PEER_CALL(_loadChipFact)
  VELMORA_PEER_CALL(_loadOutbox)
  VELMORA_PEER_CALL(_localChats)
  VELMORA_PEER_CALL(_machinesDue)
  VELMORA_PEER_CALL(_modelOnNewChat)
  VELMORA_PEER_CALL(_modelOnOpen)
  VELMORA_PEER_CALL(_modelOnTurns)
  VELMORA_PEER_CALL(_onAssistantApprovalDecided)
  VELMORA_PEER_CALL(_outboxKey)
  VELMORA_PEER_CALL(_outboxOnDisk)
  VELMORA_PEER_FIELD(_pendingInputs)
  VELMORA_PEER_CALL(_pictureKey)
  VELMORA_PEER_CALL(_putMemoryChat)
  VELMORA_PEER_CALL(_rearmLocalAutopilot)
  VELMORA_PEER_FIELD(_refreshing)
  VELMORA_PEER_CALL(_rekeyAttachments)
  VELMORA_PEER_STATIC(AppState, _reminderNoticeId)
  VELMORA_PEER_CALL(_resetChatLoads)
  VELMORA_PEER_CALL(_retryOutbox)
  VELMORA_PEER_CALL(_runChatSync)
  VELMORA_PEER_CALL(_safeDefaultModel)
  VELMORA_PEER_CALL(_saveChoice)
  VELMORA_PEER_CALL(_savePref)
  VELMORA_PEER_CALL(_scheduleChatSync)
  VELMORA_PEER_CALL(_seedWatchMeta)
  VELMORA_PEER_CALL(_sendEffortFor)
  VELMORA_PEER_CALL(_sendModelFor)
  VELMORA_PEER_CALL(_setTaken)
  VELMORA_PEER_CALL(_stop)
  VELMORA_PEER_CALL(_stopWatching)
  VELMORA_PEER_CALL(_syncAssistantThreadApprovals)
  VELMORA_PEER_CALL(_syncChatCache)
  VELMORA_PEER_CALL(_syncPendingInput)
  VELMORA_PEER_CALL(_syncPendingInputsForThread)
  VELMORA_PEER_CALL(_syncStepsFull)
  VELMORA_PEER_CALL(_upload)
  VELMORA_PEER_CALL(_voiceName)
  VELMORA_PEER_CALL(_waitForModels)
  VELMORA_PEER_CALL(_waitResumed)
  VELMORA_PEER_CALL(_wakeNoticeLoop)
  VELMORA_PEER_CALL(_watchEvent)
};

