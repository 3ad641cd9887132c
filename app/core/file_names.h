#pragma once

// Rules on file names: which are pictures, how a file is offered, and a name
// safe to save under.

#include <QString>

// How a downloaded file is offered.
enum class FileView { picture, save };

// The extension after the last "." (any case) is png, jpg, jpeg, gif, webp
// or bmp; a name without "." is not a picture.
bool isPictureName(const QString& name);
FileView viewOf(const QString& name);

// Every character a desktop refuses in a file name ("/", "\", ":", "*",
// "?", "\"", "<", ">", "|", C0 controls and DEL) made "_", then trimmed;
// "file" when that leaves nothing, "." or ".."; a Windows device name
// ("nul.txt") gets a leading "_".
QString safeFileName(const QString& name);

// A byte count as shown: "512 Б", "1,5 КБ", "12 КБ", "2,0 МБ".
QString sizeText(qint64 bytes);
