// The reply text passes on any text: glued sentences, picture runs, entity
// links with their registry and cache, and citation targets. Input: UTF-16
// code units (pairs of bytes), so lone surrogates and NUL come through.

#include <cstdint>

#include "fuzz_check.h"
#include "reply/doc_ref.h"
#include "reply/entities.h"
#include "reply/glued.h"
#include "reply/reply_slots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QString text(qsizetype(size / 2), Qt::Uninitialized);
  for (size_t i = 0; i + 1 < size; i += 2)
    text[qsizetype(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));

  const QString glued = rich::gluedTextTransform(text);
  FUZZ_CHECK(glued.size() >= text.size());
  FUZZ_CHECK(rich::gluedTextTransform(text) == glued);
  if (glued == text) FUZZ_CHECK(glued.constData() == text.constData());

  const QString grouped = rich::groupWebImages(text);
  if (!text.contains(QStringLiteral("!["))) FUZZ_CHECK(grouped.constData() == text.constData());

  const QString linked = rich::entityTransform(text, true);
  FUZZ_CHECK(linked.size() >= text.size());
  // Fewer entities than the registry holds, in a reply short enough to be remembered.
  const bool kept = text.size() <= 200000 && rich::entitiesOf(text).size() < 600;
  if (kept) {
    FUZZ_CHECK(rich::entityTransform(text, false) == linked);
    FUZZ_CHECK(rich::warmCachedEntities(text));
  }
  for (qsizetype at = linked.indexOf(QStringLiteral("](velmora-entity:")); at >= 0;
       at = linked.indexOf(QStringLiteral("](velmora-entity:"), at + 1)) {
    const qsizetype end = linked.indexOf(u')', at);
    FUZZ_CHECK(end > at);
    if (kept && !text.contains(QStringLiteral("velmora-entity:"))) FUZZ_CHECK(rich::entityFor(linked.mid(at + 2, end - at - 2)).has_value());
  }
  FUZZ_CHECK(rich::entity_detail::stats().entities <= 600);

  if (const auto ref = rich::DocRef::parse(text)) {
    FUZZ_CHECK(ref->attachmentId.has_value() != ref->projectPath.has_value());
    FUZZ_CHECK(!ref->page || *ref->page >= 1);
    FUZZ_CHECK(!ref->quote || (ref->quote->size() <= 200 && !ref->quote->isEmpty()));
    FUZZ_CHECK(!ref->name.isEmpty() || ref->projectPath);
  }
  const QString label = rich::citeLabel(text);
  FUZZ_CHECK(!label.isEmpty());
  return 0;
}
