#pragma once

// Tests reach HomeState's private members through this peer:
//
//   HomeStatePeer::_openReminded(*st(), chatId);
//   EXPECT_TRUE(HomeStatePeer::_found(*st()).has_value());

#include "home/home.h"
#include "peer_access.h"

namespace home {

struct HomeStatePeer {
  VELMORA_PEER_FIELD(_expanded)
  VELMORA_PEER_CALL(_expand)
  VELMORA_PEER_FIELD(_found)
  VELMORA_PEER_FIELD(_lifecycle)
  VELMORA_PEER_CALL(_openDrawerByMenu)
  VELMORA_PEER_CALL(_openNotifiedList)
  VELMORA_PEER_CALL(_openProjectNotified)
  VELMORA_PEER_CALL(_openProjectPage)
  VELMORA_PEER_CALL(_openReminded)
  VELMORA_PEER_CALL(_openThread)
  VELMORA_PEER_FIELD(_pageProjectId)
  VELMORA_PEER_CALL(_polledProjects)
  VELMORA_PEER_STATIC(HomeState, _sameSet)
  VELMORA_PEER_CALL(_search)
};

}  // namespace home

using home::HomeStatePeer;
