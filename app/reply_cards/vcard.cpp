#include "reply_cards/vcard.h"

#include <QRegularExpression>
#include <QStringView>

#include "core/file_names.h"
#include "core/js_text.h"
#include "core/text_cut.h"

namespace reply_cards {

QString icsFold(const QString& line) {
  QString out;
  out.reserve(line.size() + line.size() / 30 + 2);
  int octets = 0, room = 75;
  for (qsizetype i = 0; i < line.size();) {
    qsizetype len = 1;
    char32_t cp = line.at(i).unicode();
    if (line.at(i).isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(line.at(i), line.at(i + 1));
      len = 2;
    }
    // A lone surrogate is written as itself; UTF-8 encoders make it three octets.
    const int size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (octets + size > room) {
      out += QStringLiteral("\r\n ");
      octets = 0;
      room = 74;
    }
    out += QStringView(line).mid(i, len);
    octets += size;
    i += len;
  }
  out += QStringLiteral("\r\n");
  return out;
}

QString vcardUri(const QString& text) {
  QString out;
  for (const QChar c : jsTrim(text)) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || jsBlank(c) || u == 0x2028 || u == 0x2029) continue;
    out += c;
  }
  return out;
}

namespace {

bool isCtl(char16_t u) { return u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029; }
bool isLinkCtl(char16_t u) { return u <= 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029; }

QString escaped(QString s) {
  s.replace(u'\\', QStringLiteral("\\\\"));
  s.replace(u';', QStringLiteral("\\;"));
  s.replace(u',', QStringLiteral("\\,"));
  return s;
}

bool has(const std::optional<QString>& v) { return v && !jsTrim(vcardClean(*v)).isEmpty(); }

QString bare(const QString& v) {
  QString out;
  for (const QChar c : jsTrim(v))
    if (!isLinkCtl(c.unicode())) out += c;
  return out;
}

QStringList words(const QString& name) {
  static const QRegularExpression blank(QStringLiteral("\\s+"));
  return jsTrim(vcardClean(name)).split(blank, Qt::SkipEmptyParts);
}

QString nValue(const QString& name) {
  const QStringList w = words(name);
  if (w.size() == 2 || w.size() == 3)
    return vcardText(w.last()) + u';' + vcardText(w.mid(0, w.size() - 1).join(u' ')) + QStringLiteral(";;;");
  return vcardText(w.join(u' ')) + QStringLiteral(";;;;");
}

}  // namespace

QString vcardClean(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (isCtl(c.unicode())) c = u' ';
  return out;
}

QString vcardText(const QString& text) { return escaped(jsTrim(vcardClean(text))); }

QString vcardFileName(const QString& name) {
  static const QRegularExpression blank(QStringLiteral("\\s+"));
  QString s = jsTrim(vcardClean(name).replace(blank, QStringLiteral(" ")));
  s = safeFileName(s);
  if (s.size() > 60) s = safeFileName(cutPrefix(s, 60));
  return s + QStringLiteral(".vcf");
}

QString buildVCard(const VCardData& c) {
  QStringList lines{QStringLiteral("BEGIN:VCARD"), QStringLiteral("VERSION:3.0"),
                    QStringLiteral("PRODID:-//Velmora//Rich blocks//RU"), QStringLiteral("N:") + nValue(c.name),
                    QStringLiteral("FN:") + vcardText(c.name)};
  if (has(c.organisation)) lines << QStringLiteral("ORG:") + vcardText(*c.organisation);
  if (has(c.title)) lines << QStringLiteral("TITLE:") + vcardText(*c.title);
  // A labelled value goes in a group with its label, as address books read it.
  int group = 0;
  const auto value = [&](const QString& head, const QString& type, const VCardValue& v) {
    const QString label = v.label ? jsTrim(vcardClean(*v.label)) : QString();
    if (label.isEmpty()) {
      lines << head + QStringLiteral(";TYPE=") + type + u':' + bare(v.value);
      return;
    }
    static const QRegularExpression work(QStringLiteral("^(офис|работа|рабочий|рабочая|work|office)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString item = QStringLiteral("item%1.").arg(++group);
    lines << item + head + QStringLiteral(";TYPE=") + type + (work.match(label).hasMatch() ? QStringLiteral(",WORK") : QString()) +
                 u':' + bare(v.value);
    lines << item + QStringLiteral("X-ABLabel:") + vcardText(label);
  };
  for (const VCardValue& p : c.phones) value(QStringLiteral("TEL"), QStringLiteral("VOICE"), p);
  for (const VCardValue& e : c.emails) value(QStringLiteral("EMAIL"), QStringLiteral("INTERNET"), e);
  if (has(c.site))
    if (const QString url = vcardUri(*c.site); !url.isEmpty()) lines << QStringLiteral("URL:") + url;
  if (has(c.address)) lines << QStringLiteral("ADR;TYPE=WORK:;;") + vcardText(*c.address) + QStringLiteral(";;;;");
  if (has(c.telegram))
    lines << QStringLiteral("X-SOCIALPROFILE;TYPE=telegram:") + QLatin1String(kTelegramLinkBase) + vcardUri(*c.telegram);
  QStringList note;
  if (has(c.wechat)) note << escaped(QStringLiteral("WeChat: ") + jsTrim(vcardClean(*c.wechat)));
  if (has(c.note)) note << escaped(jsTrim(vcardClean(*c.note)));
  if (!note.isEmpty()) lines << QStringLiteral("NOTE:") + note.join(QStringLiteral("\\n"));
  lines << QStringLiteral("END:VCARD");
  QString out;
  for (const QString& l : lines) out += vcardFold(l);
  return out;
}

QCoro::Task<> saveVCard(feed::RichBlockContext env, VCardData card) {
  const QString name = vcardFileName(card.name);
  const QByteArray bytes = buildVCard(card).toUtf8();
  bool failed = !env.saveBytes;
  if (!failed) {
    try {
      co_await env.saveBytes(name, bytes);
    } catch (const std::exception&) {
      // The notice below tells the user the card was not saved.
      failed = true;
    }
  }
  if (failed && env.say) env.say(QStringLiteral("Не удалось сохранить визитку"), FailureKind::other);
}

}  // namespace reply_cards
