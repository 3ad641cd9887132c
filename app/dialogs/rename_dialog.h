#pragma once

#include <QCoroTask>
#include <QWidget>

class AppState;

// Renames the open chat: asks for the name, then saves it through the server.
QCoro::Task<> renameDialog(QWidget* context, AppState& state);
