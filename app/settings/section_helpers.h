#pragma once

// The settings sections' shared look: a group of rows, a row with a subtitle
// and trailing controls, a small link, an error line, the note style, the
// heading line, a centred empty state and a danger confirmation; the plain
// pieces the reminders and the older integrations block are drawn with.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/json.h"
#include "ui/kit/buttons.h"
#include "ui/tokens/app_text.h"

class AppGroup;
class AppRow;
class KitLabel;
class QVBoxLayout;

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

// A map's field as text; empty when missing or null.
QString textOf(const Json& j, const char* key);
// Takes every item out of `box`, its widgets (and those of inner layouts) going.
void clearBox(QVBoxLayout* box);
// A caption line in `colour`, or in the muted text colour.
KitLabel* captionLine(QWidget* context, const QString& text, QColor colour = {});
// The muted body line above a block.
QWidget* leadLine(QWidget* context, const QString& text);
// A small button of `kind`.
AppButton* smallButton(const QString& label, AppButtonKind kind, std::function<void()> action,
                       bool enabled = true);
// A row keyed `key` (its title and subtitle also as the properties "rowTitle" and "rowSubtitle"),
// wrapping to 6 lines, with the trailing views side by side.
AppRow* keyedRow(const QString& key, const QString& title, const QString& sub,
                 QList<QWidget*> trailing);

}  // namespace settings::lib
