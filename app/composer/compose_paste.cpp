#include "composer/compose_paste.h"

#include "composer/compose_paste_io.h"

namespace {

ClipboardAttachmentResult repackaged(paste_io::ClipboardAnswer answer) {
  return ClipboardAttachmentResult{std::move(answer.paths), std::move(answer.files), answer.hasPlainText};
}

}  // namespace

QCoro::Task<ClipboardAttachmentResult> readClipboardAttachments(bool fileFlag, std::function<QDateTime()> now) {
  auto read = paste_io::readClipboardAttachmentsImpl(fileFlag, std::move(now));
  paste_io::ClipboardAnswer answer = co_await std::move(read);
  co_return repackaged(std::move(answer));
}

ClipboardAttachmentResult readClipboardContentUri(const QString& address, const QString& type) {
  return repackaged(paste_io::readClipboardContentUriImpl(address, type));
}
