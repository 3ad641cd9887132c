#pragma once

#include <QCoroTask>
#include <QWidget>

#include "state/lists_face.h"

// Renames the open chat: asks for the name, then saves it through the server.
QCoro::Task<> renameDialog(QWidget* context, ListsFace state);
