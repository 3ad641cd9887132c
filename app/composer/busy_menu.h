#pragma once

// The question asked when the user sends while a reply is still streaming:
// a clarification for the running turn, or a new task queued behind it.

#include <QColor>
#include <QRectF>
#include <QString>

#include <QCoroTask>

#include <optional>

#include "ui/tokens/app_text.h"
#include "state/uploads_face.h"

class QWidget;

// Sizes and text styles of the menu's two rows.
struct BusyMenuStyle {
  int rowHeight = 48;
  qreal minWidth = 240, maxWidth = 300;
  qreal padding = 10;    // left and right of a row
  qreal iconSize = 18;
  qreal iconStroke = 2;
  qreal iconDrop = 2;    // the icon's top below the title's top
  qreal gap = 10;        // icon to text
  qreal lineGap = 2;     // title to subtitle
  qreal radius = 8;      // of the highlight
  qreal cardPadding = 6; // the kit's popover around its rows
  qreal buttonGap = 8;   // between the steer button and the card
  TextStyle title, subtitle;  // at scale 1

  static const BusyMenuStyle& standard();
};

// True when the message would carry files: ready attachments, or an upload
// that was not stopped.
bool busyWithFiles(const UploadsFace& state);

// The rectangle the menu opens against, in `overlay`'s coordinates: the steer
// button's rectangle while it is shown and laid out in that window, else the
// point 24 px left of the overlay's right edge and 96 px above its bottom.
QRectF busyMenuAnchor(const QWidget* overlay, const QWidget* steerButton);

// The width of the menu's rows at the text scale of `context`.
qreal busyMenuRowWidth(const QWidget* context, bool withFiles);

// Asks which way the message goes: true for the running turn, false for a new
// task, none when the menu was dismissed or `screen` went away meanwhile.
// With files only the new task can be chosen. The first row that can be
// chosen is highlighted, so Enter takes it; with `state` the menu closes
// (none) once its reply has ended.
QCoro::Task<std::optional<bool>> askBusyKind(QWidget* screen, QWidget* steerButton, bool withFiles,
                                             UploadsFace state = {});
