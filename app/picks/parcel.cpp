#include "picks/parcel.h"

#include <QRegularExpression>
#include <QUrl>

#include "core/js_text.h"
#include "core/json.h"
#include "core/text_cut.h"
#include "reply/rich_hash.h"

namespace picks {

namespace {

constexpr int kMaxSteps = 30;

const QRegularExpression& ctl() {
  static const QRegularExpression re(QStringLiteral("[\\x{0}-\\x{1f}\\x{7f}\\x{85}\\x{2028}\\x{2029}]"));
  return re;
}
const QRegularExpression& trackPattern() {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9-]{4,40}$"));
  return re;
}
const QRegularExpression& codePattern() {
  static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z–\\- ]{2,24}$"));
  return re;
}

// Control characters become spaces, then trimmed and cut at `limit`.
std::optional<QString> s(const Json& obj, const char* key, int limit) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  QString t = jsonQString(*v);
  t.replace(ctl(), QStringLiteral(" "));
  t = jsTrim(t);
  if (t.isEmpty()) return std::nullopt;
  t = cutWithEllipsis(t, limit);
  return t;
}

std::optional<QString> matching(std::optional<QString> t, const QRegularExpression& re) {
  if (t && !re.match(*t).hasMatch()) return std::nullopt;
  return t;
}

}  // namespace

const std::vector<KnownCarrier>& knownCarriers() {
  static const std::vector<KnownCarrier> table{
      {QStringLiteral("cdek"), QStringLiteral("сдэк|cdek"), QStringLiteral("https://www.cdek.ru/ru/tracking?order_id={}")},
      {QStringLiteral("post"), QStringLiteral("почта россии|russian post|pochta"),
       QStringLiteral("https://www.pochta.ru/tracking#{}")},
      {QStringLiteral("sf"), QStringLiteral("\\bsf\\b|sf[ -]?express|顺丰"),
       QStringLiteral("https://www.sf-express.com/chn/sc/dynamic_function/waybill/#search/bill-number/{}")},
      {QStringLiteral("cainiao"), QStringLiteral("cainiao|菜鸟"),
       QStringLiteral("https://global.cainiao.com/newDetail.htm?mailNoList={}")},
      {QStringLiteral("jd"), QStringLiteral("\\bjd\\b|京东|jd[ -]?logistics"),
       QStringLiteral("https://www.jdl.com/orderTracking?waybillCodes={}")},
      {QStringLiteral("boxberry"), QStringLiteral("boxberry|боксберри"),
       QStringLiteral("https://boxberry.ru/tracking-page?id={}")},
      {QStringLiteral("dhl"), QStringLiteral("\\bdhl\\b"),
       QStringLiteral("https://www.dhl.com/global-en/home/tracking/tracking-express.html?submit=1&tracking-id={}")},
      {QStringLiteral("ups"), QStringLiteral("\\bups\\b"), QStringLiteral("https://www.ups.com/track?tracknum={}")},
      {QStringLiteral("fedex"), QStringLiteral("fedex|fed ex"), QStringLiteral("https://www.fedex.com/fedextrack/?trknbr={}")},
  };
  return table;
}

std::optional<QString> knownCarrier(const std::optional<QString>& carrierCode, const QString& carrier) {
  // ASCII word boundaries, as the patterns are written for.
  static const std::vector<QRegularExpression> names = [] {
    std::vector<QRegularExpression> out;
    for (const KnownCarrier& c : knownCarriers())
      out.emplace_back(c.pattern, QRegularExpression::CaseInsensitiveOption);
    return out;
  }();
  const auto& table = knownCarriers();
  if (carrierCode)
    for (const KnownCarrier& c : table)
      if (c.key == *carrierCode) return c.key;
  for (std::size_t i = 0; i < table.size(); ++i)
    if (names[i].match(carrier).hasMatch()) return table[i].key;
  return std::nullopt;
}

std::optional<QString> parcelTrackingUrl(const std::optional<QString>& carrierCode, const QString& carrier,
                                         const std::optional<QString>& track) {
  if (!track || !trackPattern().match(*track).hasMatch()) return std::nullopt;
  const auto key = knownCarrier(carrierCode, carrier);
  if (!key) return std::nullopt;
  for (const KnownCarrier& c : knownCarriers())
    if (c.key == *key) {
      QString page = c.page;
      const qsizetype at = page.indexOf(QStringLiteral("{}"));
      return page.replace(at, 2, QString::fromUtf8(QUrl::toPercentEncoding(*track)));
    }
  return std::nullopt;
}

int carrierTone(const QString& carrier) { return int(fnv1a32(carrier.toUtf8()) % 4); }

QString maskPickupCode(const QString& code) {
  static const QRegularExpression run(QStringLiteral("[^\\-– ]+"));
  QRegularExpressionMatch last;
  for (auto it = run.globalMatch(code); it.hasNext();) last = it.next();
  if (!last.hasMatch()) return QString(code.size(), QChar(0x2022));
  QString out = code;
  out.replace(last.capturedStart(), last.capturedLength(), QString(last.capturedLength(), QChar(0x2022)));
  return out;
}

QString parcelStatusWord(const QString& status) {
  static const std::vector<std::pair<QString, QString>> words{
      {QStringLiteral("created"), QStringLiteral("Создана")},
      {QStringLiteral("transit"), QStringLiteral("В пути")},
      {QStringLiteral("out"), QStringLiteral("Курьер в пути")},
      {QStringLiteral("ready"), QStringLiteral("Ждёт в пункте выдачи")},
      {QStringLiteral("delivered"), QStringLiteral("Доставлена")},
      {QStringLiteral("exception"), QStringLiteral("Проблема с доставкой")},
      {QStringLiteral("returned"), QStringLiteral("Возврат")},
  };
  for (const auto& [k, w] : words)
    if (k == status) return w;
  return QStringLiteral("Статус неизвестен");
}

std::optional<ParcelBlock> ParcelBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  ParcelBlock b;
  const auto carrier = s(j, "carrier", 40);
  if (!carrier) return std::nullopt;
  b.carrier = *carrier;
  b.track = matching(s(j, "track", 40), trackPattern());
  if (const Json* p = jsonFind(j, "pickup"); p && p->is_object()) {
    b.pickup.code = matching(s(*p, "code", 24), codePattern());
    b.pickup.place = s(*p, "place", 120);
    b.pickup.address = s(*p, "address", 200);
    b.pickup.hours = s(*p, "hours", 40);
    b.pickup.shelf = s(*p, "shelf", 24);
    b.pickup.until = s(*p, "until", 30);
  }
  if (!b.track && !b.pickup.code) return std::nullopt;
  if (const Json* steps = jsonFind(j, "steps"); steps && steps->is_array()) {
    for (const Json& st : *steps) {
      if (!st.is_object()) continue;
      const auto text = s(st, "text", 160);
      if (!text) continue;
      const Json* done = jsonFind(st, "done");
      b.steps.push_back({*text, s(st, "time", 30), s(st, "place", 80), done && done->is_boolean() && done->get<bool>()});
      if (int(b.steps.size()) >= kMaxSteps) break;
    }
  }
  if (const Json* st = jsonFind(j, "status"); st && st->is_string()) {
    static const QStringList known{QStringLiteral("created"), QStringLiteral("transit"),  QStringLiteral("out"),
                                   QStringLiteral("ready"),   QStringLiteral("delivered"), QStringLiteral("exception"),
                                   QStringLiteral("returned")};
    const QString word = jsonQString(*st);
    if (known.contains(word)) b.status = word;
  }
  if (auto code = s(j, "carrier_code", 20)) b.carrierCode = code->toLower();
  b.statusText = s(j, "status_text", 80);
  b.eta = s(j, "eta", 40);
  b.updated = s(j, "updated", 30);
  b.from = s(j, "from", 80);
  b.to = s(j, "to", 120);
  b.weight = s(j, "weight", 20);
  return b;
}

QString ParcelBlock::initials() const {
  static const QRegularExpression split(QStringLiteral("[\\s(·]+"));
  static const QRegularExpression letter(QStringLiteral("^[A-Za-zА-Яа-я]"));
  const QStringList pieces = carrier.split(split, Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return {};
  const auto first = [](const QString& piece) {
    const uint cp = piece.toUcs4().value(0);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1).toUpper();
  };
  if (pieces.size() >= 2 && letter.match(pieces[1]).hasMatch()) return first(pieces[0]) + first(pieces[1]);
  return first(pieces[0]);
}

std::optional<int> ParcelBlock::currentStep() const {
  const int n = int(steps.size());
  if (n == 0) return std::nullopt;
  int firstOpen = -1, lastOpen = -1;
  for (int i = 0; i < n; ++i)
    if (!steps[std::size_t(i)].done) {
      if (firstOpen < 0) firstOpen = i;
      lastOpen = i;
    }
  if (firstOpen < 0) return status == QLatin1String("delivered") ? std::nullopt : std::optional<int>(0);
  if (firstOpen > 0) return firstOpen - 1;
  if (lastOpen == n - 1) return std::nullopt;
  return lastOpen + 1;
}

std::optional<QString> ParcelBlock::trackingUrl() const { return parcelTrackingUrl(carrierCode, carrier, track); }

QString ParcelBlock::watchText() const {
  return QStringLiteral("Следи за посылкой ") + track.value_or(QString()) + QStringLiteral(" (") + carrier +
         QStringLiteral("): сообщи мне, когда статус изменится");
}

}  // namespace picks
