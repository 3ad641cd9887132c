#include "reply_cards/contact.h"

#include <QRegularExpression>

#include "core/js_text.h"
#include "core/safe_url.h"
#include "core/text_cut.h"
#include "platform/hand_out.h"
#include "reply/rich_hash.h"

namespace reply_cards {

namespace {

// Control characters become spaces; trimmed; cut to `limit` with "…".
std::optional<QString> text(const Json* v, int limit) {
  if (!v || !v->is_string()) return std::nullopt;
  static const QRegularExpression ctl(QStringLiteral("[\\x{0}-\\x{1f}\\x{7f}\\x{85}\\x{2028}\\x{2029}]"));
  QString s = jsonQString(*v);
  s.replace(ctl, QStringLiteral(" "));
  s = jsTrim(s);
  if (s.isEmpty()) return std::nullopt;
  s = cutWithEllipsis(s, limit);
  return s;
}

std::optional<QString> emailOf(const QString& s) {
  static const QRegularExpression email(
      QStringLiteral("^[A-Za-z0-9._+\\-]{1,64}@[A-Za-z0-9.\\-]{1,190}\\.[A-Za-z]{2,}$"));
  return email.match(s).hasMatch() ? std::optional<QString>(s) : std::nullopt;
}

std::vector<ContactValue> list(const Json* v, std::size_t most, int cut,
                               const std::function<std::optional<QString>(const QString&)>& normal) {
  std::vector<ContactValue> out;
  if (!v || !v->is_array()) return out;
  int looked = 0;
  for (const Json& e : *v) {
    if (++looked > 12 || out.size() >= most) break;
    const Json* value = e.is_object() ? jsonFind(e, "value") : &e;
    const auto shown = text(value, cut);
    if (!shown) continue;
    const auto normalised = normal(*shown);
    if (!normalised) continue;
    out.push_back({*shown, *normalised, e.is_object() ? text(jsonFind(e, "label"), 20) : std::nullopt});
  }
  return out;
}

}  // namespace

std::optional<QString> ContactBlock::dialOf(const QString& t) { return ::dialNumber(t); }

std::optional<QString> ContactBlock::telegramOf(const Json* v) {
  auto s = text(v, 40);
  if (!s) return std::nullopt;
  if (s->startsWith(u'@')) s->remove(0, 1);
  static const QRegularExpression tg(QStringLiteral("^[A-Za-z0-9_]{5,32}$"));
  return tg.match(*s).hasMatch() ? s : std::nullopt;
}

std::optional<QString> ContactBlock::siteOf(const Json* v) {
  // A link over the limit is refused, not cut.
  if (!v || !v->is_string()) return std::nullopt;
  const QString raw = jsTrim(jsonQString(*v));
  if (raw.size() > 300) return std::nullopt;
  const auto s = text(v, 300);
  if (!s || hasUnsafeUrlChars(*s)) return std::nullopt;
  static const QRegularExpression bad(QStringLiteral("[\"<>\\\\^`{|}]"));
  static const QRegularExpression site(QStringLiteral("^https://[A-Za-z0-9_.\\-]+(?::[0-9]{1,5})?(?:[/?#].*)?$"),
                                       QRegularExpression::DotMatchesEverythingOption);
  if (s->contains(bad) || !site.match(*s).hasMatch()) return std::nullopt;
  return s;
}

std::optional<ContactBlock> ContactBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  ContactBlock c;
  const auto name = text(jsonFind(j, "name"), 80);
  if (!name) return std::nullopt;
  c.name = *name;
  c.phones = list(jsonFind(j, "phones"), 4, 24, &ContactBlock::dialOf);
  c.emails = list(jsonFind(j, "emails"), 3, 254, &emailOf);
  c.wechat = text(jsonFind(j, "wechat"), 40);
  c.telegram = telegramOf(jsonFind(j, "telegram"));
  c.website = siteOf(jsonFind(j, "website"));
  c.address = text(jsonFind(j, "address"), 200);
  if (c.phones.empty() && c.emails.empty() && !c.wechat && !c.telegram && !c.website && !c.address) return std::nullopt;
  c.role = text(jsonFind(j, "role"), 80);
  c.company = text(jsonFind(j, "company"), 100);
  c.note = text(jsonFind(j, "note"), 200);
  return c;
}

QString ContactBlock::initials() const {
  static const QRegularExpression blank(QStringLiteral("\\s+"));
  const QStringList words = name.split(blank, Qt::SkipEmptyParts);
  const auto first = [](const QString& w) {
    const qsizetype len = w.size() > 1 && w[0].isHighSurrogate() && w[1].isLowSurrogate() ? 2 : 1;
    return w.left(len).toUpper();
  };
  if (words.isEmpty()) return {};
  if (words.size() < 2) return first(words[0]);
  return first(words[0]) + first(words[1]);
}

QString ContactBlock::said() const {
  QStringList parts{name};
  if (role) parts << *role;
  if (company) parts << *company;
  return parts.join(QStringLiteral(", "));
}

VCardData ContactBlock::vcard() const {
  VCardData v;
  v.name = name;
  v.title = role;
  v.organisation = company;
  v.wechat = wechat;
  v.telegram = telegram;
  v.site = website;
  v.address = address;
  v.note = note;
  for (const ContactValue& p : phones) v.phones.push_back({p.value, p.label});
  for (const ContactValue& e : emails) v.emails.push_back({e.value, e.label});
  return v;
}

int contactAvatarTone(const QString& name) { return int(fnv1a32(name.toUtf8()) & 3u); }

}  // namespace reply_cards
