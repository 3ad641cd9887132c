#pragma once

// Pieces the blocks of the assistant settings page are built from.

#include <QList>
#include <QObject>
#include <QString>
#include <utility>

class AppGroup;
class QVBoxLayout;
class QWidget;

namespace assistant_settings {

// A column without margins laid over `w`.
QVBoxLayout* bareColumn(QWidget* w, int spacing);

// A group as tall as its rows at the width it is given.
AppGroup* rowsGroup(QList<QWidget*> rows);

// Deletes the block's body at once and puts a new one at the end of
// `column`; returns the new body's column.
QVBoxLayout* replacedBody(QWidget*& body, QVBoxLayout* column, QWidget* owner);

// The block's title with a caption under it.
void addHeading(QVBoxLayout* col, const QString& title, const QString& caption, QWidget* parent);

// Runs `rebuild` on the next turn of the event loop, once however often
// asked before it runs; the runner clears `queued`.
template <class Rebuild>
void queueOnce(QObject* owner, bool& queued, Rebuild rebuild) {
  if (queued) return;
  queued = true;
  QMetaObject::invokeMethod(owner, std::move(rebuild), Qt::QueuedConnection);
}

}  // namespace assistant_settings
