// Written vCards read back by python3-vobject: every property, escapes and
// folded multibyte lines come back as the card gave them.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "core/json.h"
#include "reply_cards/contact.h"
#include "reply_cards/vcard.h"

namespace {

const char* kScript = R"PY(
import json, sys, vobject
card = vobject.readOne(sys.stdin.read())
out = {"fn": card.fn.value, "n": [card.n.value.family, card.n.value.given],
       "tel": [t.value for t in card.contents.get("tel", [])],
       "email": [e.value for e in card.contents.get("email", [])],
       "org": card.org.value if hasattr(card, "org") else None,
       "adr": card.adr.value.street if hasattr(card, "adr") else None,
       "note": card.note.value if hasattr(card, "note") else None,
       "url": card.url.value if hasattr(card, "url") else None}
print(json.dumps(out, ensure_ascii=False))
)PY";

TEST(VCardPeer, VobjectReadsWhatIsWritten) {
  if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) GTEST_SKIP() << "no /usr/bin/python3";
  QProcess probe;
  probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import vobject")});
  if (!probe.waitForFinished(60'000) || probe.exitCode() != 0) GTEST_SKIP() << "python3-vobject is missing";

  const auto contact = reply_cards::ContactBlock::parse(QString::fromUtf8(R"({"name": "Екатерина Александровна Преображенская-Воскресенская",
      "company": "ООО «Рога, копыта; и хвосты» \\ филиал", "phones": ["+7 (999) 123-45-67", "8 800 555 35 35"],
      "emails": ["katya@example.ru"], "website": "https://example.ru/a?b=1",
      "address": "Москва, ул. Большая Дмитровка, д. 1, стр. 2, подъезд 3, этаж 4, офис 5, вход со двора",
      "wechat": "katya_88", "note": "Звонить после 10; по пятницам — нет"})"));
  ASSERT_TRUE(contact);
  const QString card = reply_cards::buildVCard(contact->vcard());
  ASSERT_TRUE(card.contains(QStringLiteral("\r\n "))) << "the test wants folded lines";
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kScript)});
  ASSERT_TRUE(p.waitForStarted(60'000));
  p.write(card.toUtf8());
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(120'000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const Json got = jsonParseOrDiscarded(p.readAllStandardOutput());
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["fn"], "Екатерина Александровна Преображенская-Воскресенская");
  EXPECT_EQ(got["n"], Json({"Преображенская-Воскресенская", "Екатерина Александровна"})) << "three words: the last is the family";
  EXPECT_EQ(got["tel"], Json({"+79991234567", "88005553535"}));
  EXPECT_EQ(got["email"], Json({"katya@example.ru"}));
  EXPECT_EQ(got["org"], Json({"ООО «Рога, копыта; и хвосты» \\ филиал"}));
  EXPECT_EQ(got["adr"], "Москва, ул. Большая Дмитровка, д. 1, стр. 2, подъезд 3, этаж 4, офис 5, вход со двора");
  EXPECT_EQ(got["note"], "WeChat: katya_88\nЗвонить после 10; по пятницам — нет");
  EXPECT_EQ(got["url"], "https://example.ru/a?b=1");
}

}  // namespace
