// The readers of card bodies on any text: event, company and trip bodies,
// event moments, fence words and calendar line folding. Input: UTF-8 bytes.

#include <cstdint>

#include <QDateTime>

#include "fuzz_check.h"
#include "reply_cards/code_names.h"
#include "reply_cards/company.h"
#include "reply_cards/event.h"
#include "reply_cards/trip.h"
#include "reply_cards/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

  if (const auto event = reply_cards::EventBlock::parse(text)) {
    FUZZ_CHECK(!event->title.isEmpty() && event->title.size() <= 120);
    FUZZ_CHECK(event->attendees.size() <= 20);
    FUZZ_CHECK(!event->remind || (*event->remind >= 0 && *event->remind <= 10080));
    if (event->end && !event->allDay) FUZZ_CHECK(event->end->time > event->start.time);
    FUZZ_CHECK(!reply_cards::timeLine(*event).isEmpty());
    reply_cards::viewerTime(*event);
    reply_cards::relativeLabel(*event, QDateTime(QDate(2025, 5, 16), QTime(12, 0), Qt::UTC));
  }
  if (const auto m = reply_cards::EventMoment::parse(text)) FUZZ_CHECK(m->time.isValid());

  if (const auto company = reply_cards::CompanyBlock::parse(text)) {
    FUZZ_CHECK(company->inn.size() == 10 || company->inn.size() == 12);
    FUZZ_CHECK(company->fin.size() <= 5 && company->risks.size() <= 8);
    for (std::size_t i = 1; i < company->fin.size(); ++i) FUZZ_CHECK(company->fin[i - 1].year < company->fin[i].year);
    reply_cards::innChecksumOk(company->inn);
  }

  if (const auto trip = reply_cards::TripBlock::parse(text)) {
    FUZZ_CHECK(!trip->items.empty() && trip->items.size() <= 30);
    const auto fallback = reply_cards::trip::dateOf(trip->date);
    for (const auto& item : trip->items) {
      FUZZ_CHECK(item.seats.size() <= 8 && item.via.size() <= 6);
      FUZZ_CHECK(!item.url || item.url->size() <= 2000);
      if (const auto low = item.minPrice()) FUZZ_CHECK(*low >= 0);
      item.minutes();
      item.depKey(fallback);
      item.priceLabel(trip->currency);
      for (const auto& seat : item.seats) seat.state();
    }
  }
  reply_cards::dateText(text);
  reply_cards::trip::clockOf(text);
  reply_cards::trip::firstNumber(text);

  const reply_cards::FenceWord word = reply_cards::parseFenceWord(text);
  FUZZ_CHECK(word.title ? text.startsWith(word.language + u':') : word.language == text);
  reply_cards::codeFileName(word.language, word.title);
  reply_cards::codeLanguageName(text);

  const QString folded = reply_cards::icsFold(text);
  FUZZ_CHECK(folded.endsWith(QStringLiteral("\r\n")));
  FUZZ_CHECK(QString(folded).remove(QStringLiteral("\r\n ")).chopped(2) == text);
  return 0;
}
