#include "state/live_turn.h"

#include <QStringDecoder>
#include <cmath>
#include <cstring>

namespace {

bool isAscii(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    quint64 w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

}  // namespace

void appendUtf8(QString& to, const std::string& utf8) {
  if (utf8.empty()) return;
  // Most pieces are plain ASCII: widened in place, no decoder.
  if (isAscii(utf8.data(), utf8.size())) {
    to.append(QLatin1String(utf8.data(), qsizetype(utf8.size())));
    return;
  }
  // UTF-16 never takes more code units than UTF-8 takes bytes.
  const qsizetype old = to.size();
  to.resize(old + qsizetype(utf8.size()));
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QChar* end = decode.appendToBuffer(to.data() + old, QByteArrayView(utf8.data(), qsizetype(utf8.size())));
  to.resize(end - to.constData());
}

LiveTurn::LiveTurn(QString id_, std::optional<QString> answers_, std::optional<QString> model_,
                   Json routeMeta_, const QDateTime& now)
    : id(std::move(id_)),
      startedAt(now),
      answers(std::move(answers_)),
      model(std::move(model_)),
      routeMeta(routeMeta_.is_object() ? std::move(routeMeta_) : Json()),
      lastEventAt(now) {}

void LiveTurn::applyStep(const Json& data, const QDateTime& now) {
  const std::optional<qint64> n = jsonWhole(data, "n");
  if (!n) return;
  if (jsonTrue(data, "final")) {
    finalSteps.insert(*n);
    return;
  }
  const Json* chunk = jsonFind(data, "text");
  if (chunk && !chunk->is_string()) chunk = nullptr;
  const qint64 from = jsonWhole(data, "from").value_or(0);
  auto it = steps.find(*n);
  if (it == steps.end()) {
    QDateTime started = now;
    if (const Json* age = jsonFind(data, "age"); age && age->is_number()) {
      const double ms = age->get<double>() * 1000.0;
      if (std::isfinite(ms) && std::fabs(ms) < 1e15) started = now.addMSecs(-qint64(std::llround(ms)));
    }
    const QString kind = jsonString(data, "kind").value_or(QStringLiteral("text"));
    it = steps.emplace(*n, ActivityStep(*n, kind, jsonWhole(data, "after").value_or(0), {}, std::nullopt,
                                        std::nullopt, started))
             .first;
  }
  QString& text = it->second.text;
  if (from <= 0) text.resize(0);  // keeps the buffer for the text that replaces it
  if (chunk) appendUtf8(text, chunk->get_ref<const std::string&>());
  if (const Json* secs = jsonFind(data, "secs"); secs && secs->is_number()) it->second.secs = secs->get<double>();
}

void LiveTurn::keepSteps(const Json& keep) {
  std::set<qint64> kept;
  for (const Json& v : keep)
    if (auto n = v.is_number_integer() ? jsonWhole(v) : std::nullopt) kept.insert(*n);
  for (auto it = steps.begin(); it != steps.end();)
    it = kept.count(it->first) ? std::next(it) : steps.erase(it);
}

bool LiveTurn::updateRoute(const Json& data) {
  if (!data.is_object()) return false;
  bool changed = false;
  if (auto m = jsonNonEmpty(data, "model"); m && m != model) {
    model = m;
    changed = true;
  }
  if (jsonIsMap(data, "route_meta")) {
    routeMeta = data["route_meta"];
    changed = true;
  }
  return changed;
}
