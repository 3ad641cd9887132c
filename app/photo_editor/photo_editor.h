#pragma once

// The photo editor: a full-screen page on which the user crops, turns,
// mirrors and tilts one picture, draws on it, writes labels on it and hides
// parts of it, and which hands back a new picture file (PNG or JPEG, full or
// reduced size). The composer's chips and the gallery open it through the
// routines below. Uses the platform's worker, the server client's failure
// texts and the kit.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

// The mode the editor opens in; also the order of its mode tabs.
enum class PhotoMode { crop, draw, text, hide };

// The editor's result: a new file name and its bytes.
struct EditedPhoto {
  QString name;
  QByteArray bytes;
};

// The extension after the last "." is png, jpg, jpeg, webp or bmp (any case).
bool canEditPhoto(const QString& name);

// A second source of the picture, already decoded and re-encoded elsewhere;
// tried only when the editor's own decoders fail.
using PhotoFallback = std::function<QCoro::Task<std::optional<QByteArray>>()>;

// Opens the editor in draw mode; the new file, or none when the user left,
// changed nothing in HD, or the picture would not open.
QCoro::Task<std::optional<EditedPhoto>> editPhoto(QWidget* context, QString name, QByteArray bytes);

// What editPicked gives when the user pressed "Готово": the new file, or none
// when the picked one stays as it was.
struct PickedEdit {
  std::optional<EditedPhoto> edited;
};

// Opens the editor on a picked picture; none when the user left without "Готово".
QCoro::Task<std::optional<PickedEdit>> editPicked(QWidget* context, QString name, QByteArray bytes,
                                                  PhotoMode mode, PhotoFallback fallback);
