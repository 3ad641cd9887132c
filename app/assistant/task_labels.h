#pragma once

// The label and status colour of an assistant task's status.

#include <QColor>
#include <QString>

struct AppTokens;

namespace assistant {

enum class StatusTone { muted, secondary, blue, amber, green, red };

QString taskStatusText(const QString& status);
StatusTone taskTone(const QString& status);
QColor toneColor(const AppTokens& t, StatusTone tone);

}  // namespace assistant
