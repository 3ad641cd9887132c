#pragma once

#include <functional>

class QWidget;

// Runs `action` once on the event loop after the layout work pending for w's window is done,
// as long as `w` still exists then.
void afterLayout(QWidget* w, std::function<void()> action);
