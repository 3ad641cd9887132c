#pragma once

// The settings sections' shared look: a group of rows, a row with a subtitle
// and trailing controls, a small link, an error line, the note style, the
// heading line, a centred empty state and a danger confirmation.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/tokens/app_text.h"

class AppButton;
class AppGroup;
class KitLabel;

namespace settings::lib {

AppGroup* list(QList<QWidget*> rows);
// Groups under root follow the width they are given, not their rows' first width.
void fitGroups(QWidget* root);
// Title and subtitle wrap to 6 lines; trailing views wrap at the end within
// 0.4 of the window's width.
QWidget* row(const QString& title, std::optional<QString> sub = std::nullopt, QList<QWidget*> trailing = {});
// A small text button; disabled without an action.
AppButton* link(const QString& label, std::function<void()> action);
KitLabel* err(const QString& message, const QString& key = {});
// The caption style in `color`, or in the muted text colour.
TextStyle note(const QWidget* context, std::optional<QColor> color = std::nullopt);
QWidget* heading(const QString& text);
QWidget* empty(const QString& icon, const QString& title, const QString& caption, QWidget* action);
// A confirmation in the danger style: true only when the action was pressed.
QCoro::Task<bool> sure(QWidget* context, QString title, QString message, QString action);

}  // namespace settings::lib
