#pragma once

// A plain photo editor until the real one is built: turns the picture by
// quarter turns and hands it back re-encoded under the same name.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

struct EditedPhoto {
  QString name;
  QByteArray bytes;
};

// The extension is png, jpg, jpeg, webp or bmp (any case).
bool canEditPhoto(const QString& name);

// The picture turned `quarterTurns` times clockwise, encoded as its name
// says; none when the bytes do not decode or do not encode again.
std::optional<QByteArray> turnedPhoto(const QByteArray& bytes, const QString& name, int quarterTurns);

// Opens the editor; the edited picture, or none when cancelled or unchanged.
QCoro::Task<std::optional<EditedPhoto>> editPhoto(QWidget* context, QString name, QByteArray bytes);
