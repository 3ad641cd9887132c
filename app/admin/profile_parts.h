#pragma once

// Small view makers the profile page's source files share.

#include <QLayout>
#include <QString>
#include <QWidget>
#include <functional>

#include "core/json.h"

class AppButton;
class KitLabel;
class QVBoxLayout;
enum class AppButtonKind;
enum class AppButtonSize;
struct TextStyle;

namespace admin::parts {

// Deletes every child view and layout item of a container, keeping its layout.
void clear(QLayout* layout);
// A container with a vertical layout and no margins.
QWidget* column(QWidget* parent, QVBoxLayout** layout, int spacing = 0);
// Text in a style and colour, wrapping.
KitLabel* text(const QString& s, const TextStyle& style, const QColor& color, QWidget* parent,
               int maxLines = 0);
// A padded block around one view.
QWidget* padded(QWidget* child, QMargins margins, QWidget* parent);
// A row of views that wrap, spaced 8 across and 6 down.
QWidget* wrapRow(QList<QWidget*> children, QWidget* parent, int h = 8, int v = 6);
AppButton* button(const QString& label, std::function<void()> onPressed, AppButtonKind kind, AppButtonSize size,
                  const QString& name, QWidget* parent);
// The whole of an object name of a control, from a prefix and an id.
QString key(const char* prefix, const QString& id);

}  // namespace admin::parts
