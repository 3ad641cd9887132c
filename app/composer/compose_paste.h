#pragma once

// One reading of the clipboard for the composer: the existing files it
// names, its picture, whether it holds text.

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

struct ClipboardAttachmentResult {
  QStringList paths;                                  // existing files, in clipboard order
  std::vector<std::pair<QByteArray, QString>> files;  // (bytes, name): the picture, at most one
  bool hasPlainText = false;
};

// A picture takes its name from the local time of `now`.
QCoro::Task<ClipboardAttachmentResult> readClipboardAttachments(
    bool fileFlag, std::function<QDateTime()> now = &QDateTime::currentDateTime);
ClipboardAttachmentResult readClipboardContentUri(const QString& address, const QString& type);
