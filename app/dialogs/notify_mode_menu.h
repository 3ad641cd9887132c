#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui/kit/mac_menu.h"

// The popup menu of the notification modes "off", "silent" and "sound", at
// `at` (global) or under the context; the picked mode, none when dismissed.
QCoro::Task<std::optional<QString>> showNotifyModeMenu(QWidget* context, QString current,
                                                       std::optional<QPointF> at = std::nullopt);

// The menu's rows, the current mode checked.
QList<MacMenuItem<QString>> notifyModeItems(const QString& current);
