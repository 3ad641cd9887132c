// The readers of card bodies on any text: event and company bodies, event
// moments, fence words and calendar line folding. Input: UTF-8 bytes.

#include <cstdint>

#include <QDateTime>

#include "fuzz_check.h"
#include "kinds/code_names.h"
#include "kinds/company.h"
#include "kinds/event.h"
#include "kinds/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

  if (const auto event = kinds::EventBlock::parse(text)) {
    FUZZ_CHECK(!event->title.isEmpty() && event->title.size() <= 120);
    FUZZ_CHECK(event->attendees.size() <= 20);
    FUZZ_CHECK(!event->remind || (*event->remind >= 0 && *event->remind <= 10080));
    if (event->end && !event->allDay) FUZZ_CHECK(event->end->time > event->start.time);
    FUZZ_CHECK(!kinds::timeLine(*event).isEmpty());
    kinds::viewerTime(*event);
    kinds::relativeLabel(*event, QDateTime(QDate(2025, 5, 16), QTime(12, 0), Qt::UTC));
  }
  if (const auto m = kinds::EventMoment::parse(text)) FUZZ_CHECK(m->time.isValid());

  if (const auto company = kinds::CompanyBlock::parse(text)) {
    FUZZ_CHECK(company->inn.size() == 10 || company->inn.size() == 12);
    FUZZ_CHECK(company->fin.size() <= 5 && company->risks.size() <= 8);
    for (std::size_t i = 1; i < company->fin.size(); ++i) FUZZ_CHECK(company->fin[i - 1].year < company->fin[i].year);
    kinds::innChecksumOk(company->inn);
  }

  const kinds::FenceWord word = kinds::parseFenceWord(text);
  FUZZ_CHECK(word.title ? text.startsWith(word.language + u':') : word.language == text);
  kinds::codeFileName(word.language, word.title);
  kinds::codeLanguageName(text);

  const QString folded = kinds::icsFold(text);
  FUZZ_CHECK(folded.endsWith(QStringLiteral("\r\n")));
  FUZZ_CHECK(QString(folded).remove(QStringLiteral("\r\n ")).chopped(2) == text);
  return 0;
}
