// Stand-ins for operations whose own files are being written; each goes
// when its file defines it.

#include "state/app_state.h"

QCoro::Task<> AppState::refreshLists() { co_return; }

QCoro::Task<int> AppState::checkNotices() { co_return 0; }

void AppState::_applyLocalReadState(const QString&, bool, bool, const Json&, const Json&) {}
