#pragma once

// One reading of the clipboard for the composer: the existing files it
// names, its picture, whether it holds text.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

struct ClipboardAttachmentResult {
  QStringList paths;                                  // existing files, in clipboard order
  std::vector<std::pair<QByteArray, QString>> files;  // (bytes, name): the picture, at most one
  bool hasPlainText = false;
};

QCoro::Task<ClipboardAttachmentResult> readClipboardAttachments(bool fileFlag);
ClipboardAttachmentResult readClipboardContentUri(const QString& address, const QString& type);
