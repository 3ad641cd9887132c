#pragma once

// Content-line helpers shared by the calendar and vCard writers, and the
// vCard 3.0 writer of contact cards with its saver.

#include <QCoroTask>
#include <QString>
#include <optional>
#include <vector>

#include "reply/reply_body.h"

namespace reply_cards {

// One content line folded at 75 octets (74 after the leading space of each
// continuation), never inside a code point, with its CR LF.
QString icsFold(const QString& line);
// A link for a URI property: trimmed, without control characters, spaces
// and line separators.
QString vcardUri(const QString& text);

struct VCardValue {
  QString value;
  std::optional<QString> label{};  // "Офис": written as the value's X-ABLabel
};
struct VCardData {
  QString name;
  std::optional<QString> title, organisation, wechat, telegram, site, address, note;
  std::vector<VCardValue> phones, emails;
};

// Every control character, U+0085, U+2028 and U+2029 made a space.
QString vcardClean(const QString& text);
// A text property's value: cleaned, trimmed, "\", ";" and "," escaped.
QString vcardText(const QString& text);
inline QString vcardFold(const QString& line) { return icsFold(line); }
// The cleaned name made safe, at most 60 characters, and ".vcf".
QString vcardFileName(const QString& name);
// The whole card, each line folded and ended with CR LF.
QString buildVCard(const VCardData& card);
// Hands the card to the environment's save action; a failure says
// "Не удалось сохранить визитку".
QCoro::Task<> saveVCard(feed::RichBlockContext env, VCardData card);
// Telegram's public profile links, before the user name.
inline constexpr char kTelegramLinkBase[] = "https://t.me/";

}  // namespace reply_cards
