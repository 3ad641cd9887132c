#pragma once

// Tests reach Api's private members through this peer:
//
//   runTask(ApiPeer::_saveRefresh(*api, QStringLiteral("kept-refresh")));
//   EXPECT_TRUE(ApiPeer::_streamUses(*api).empty());

#include "api/api.h"
#include "peer_access.h"

struct ApiPeer {
  VELMORA_PEER_CALL(_acquireMediaClient)
  VELMORA_PEER_CALL(_authPost)
  VELMORA_PEER_STATIC(Api, _extractRefreshMarker)
  VELMORA_PEER_CALL(_headersFor)
  VELMORA_PEER_CALL(_range)
  VELMORA_PEER_STATIC(Api, _refusedSession)
  VELMORA_PEER_CALL(_releaseMediaClient)
  VELMORA_PEER_CALL(_saveRefresh)
  VELMORA_PEER_CALL(_sseStream)
  VELMORA_PEER_FIELD(_streamUses)
  VELMORA_PEER_CALL(_syncServerTime)
};
