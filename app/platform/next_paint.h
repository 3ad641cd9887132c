#pragma once

// Work a view does not draw (side requests above all) waits until the view has
// painted once more: a chat switched to shows its title and what it keeps
// before its side requests go out.

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>

#include <QCoroTask>

namespace platform {

// Runs `then` once: right after the next paint of `view` or of a widget inside
// it, at once when `view` is not shown, when `view` goes, or after `fallback`
// when no paint comes (a window left minimised). `then` checks what it uses.
void afterNextPaint(QWidget* view, std::function<void()> then,
                    std::chrono::milliseconds fallback = std::chrono::milliseconds(1000));

// The same as an await.
QCoro::Task<> nextPaint(QPointer<QWidget> view);

}  // namespace platform
