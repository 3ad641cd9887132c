#include "files/text_decode.h"

#include <QStringDecoder>

namespace files {

DecodedText decodeText(const QByteArray& bytes) {
  DecodedText out;
  out.truncated = bytes.size() > kTextLimit;
  const QByteArrayView kept = QByteArrayView(bytes).first(std::min(bytes.size(), kTextLimit));
  // Qt's UTF-8 decoder turns every malformed sequence into U+FFFD.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  out.text = utf8.decode(kept);
  if (out.truncated) {
    const qsizetype cut = out.text.lastIndexOf(u'\n');
    if (cut > 0) out.text.truncate(cut);
  }
  if (out.text.startsWith(QChar(0xfeff))) out.text.remove(0, 1);
  return out;
}

}  // namespace files
