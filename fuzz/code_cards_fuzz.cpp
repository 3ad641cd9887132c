// The readers of GitHub links, currency, contact and comparison bodies and the vCard
// writer on any text. Input: UTF-8 bytes.

#include <cmath>
#include <cstdint>

#include "codehost/github_links.h"
#include "fuzz_check.h"
#include "reply_cards/compare.h"
#include "reply_cards/contact.h"
#include "reply_cards/fx.h"
#include "reply_cards/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

  if (const auto link = codehost::GithubLink::parse(text)) {
    FUZZ_CHECK(link->url.startsWith(QStringLiteral("https://github.com/")));
    FUZZ_CHECK(codehost::GithubLink::parse(link->url) == link);  // canonical is a fixed point
  }
  FUZZ_CHECK(codehost::_blockCards(text).size() <= 3);
  FUZZ_CHECK(codehost::githubLinksIn(text).size() <= 3);

  if (const auto fx = reply_cards::FxBlock::parse(text)) {
    FUZZ_CHECK(!fx->rates.empty() && fx->rates.size() <= 12 && fx->amount > 0);
    for (const auto& [code, rate] : fx->rates) {
      FUZZ_CHECK(rate > 0 && code != fx->base);
      reply_cards::fxRateText(rate);
    }
    for (const auto& [code, values] : fx->history) FUZZ_CHECK(values.size() >= 3 && values.size() <= 60);
  }
  if (const auto amount = reply_cards::fxParse(text)) {
    FUZZ_CHECK(std::isfinite(*amount));
    reply_cards::fxFormat(*amount);
  }

  if (const auto contact = reply_cards::ContactBlock::parse(text)) {
    FUZZ_CHECK(contact->phones.size() <= 4 && contact->emails.size() <= 3);
    FUZZ_CHECK(!contact->website || contact->website->startsWith(QStringLiteral("https://")));
    const QString card = reply_cards::buildVCard(contact->vcard());
    FUZZ_CHECK(card.endsWith(QStringLiteral("END:VCARD\r\n")));
    FUZZ_CHECK(reply_cards::vcardFileName(contact->name).endsWith(QStringLiteral(".vcf")));
  }
  if (const auto cmp = reply_cards::CompareBlock::parse(text)) {
    FUZZ_CHECK(cmp->options.size() >= 2 && cmp->options.size() <= 4 && cmp->rows.size() <= 30);
    for (const auto& row : cmp->rows) FUZZ_CHECK(row.cells.size() == cmp->options.size());
  }
  if (const auto number = reply_cards::numberIn(text)) FUZZ_CHECK(!reply_cards::compareNumber(*number).isEmpty());
  return 0;
}
