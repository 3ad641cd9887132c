#pragma once

// The in-app gallery until its screen exists: a plain dialog that picks
// pictures from disk.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>
#include <vector>

class QWidget;

// One chosen picture.
struct GalleryPick {
  QString path, name;
  QByteArray bytes;  // empty: read from the path
};

// What the gallery answers: the picks and how many chosen items could not be fetched.
struct GalleryChoice {
  std::vector<GalleryPick> picks;
  int failed = 0;
};

// None when closed without a choice. Files that cannot be read count as not
// fetched; a picture too large to hold in memory comes without bytes.
QCoro::Task<std::optional<GalleryChoice>> showGalleryStandIn(QWidget* context);
