#pragma once

#include <functional>

class QWidget;

// Runs `action` once on the event loop after the layout work pending for w's window is done,
// as long as `w` still exists then.
void afterLayout(QWidget* w, std::function<void()> action);

// Shows or hides `w`, a child widget. A child that is not hidden shows with its parent: while
// the parent is hidden, showing it ahead would lay it out at a size it will not have and
// measure its text before the first frame for nothing.
void setShown(QWidget* w, bool visible);
