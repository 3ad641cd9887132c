#include "state/activity_step.h"

#include <utility>

ActivityStep::ActivityStep(qint64 n, QString kind, qint64 after, QString text, std::optional<double> secs,
                           std::optional<qint64> textLen, QDateTime started)
    : n(n),
      kind(std::move(kind)),
      after(after),
      text(std::move(text)),
      secs(secs),
      textLen(textLen),
      started(std::move(started)) {}

namespace {

std::optional<qint64> firstWhole(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = jsonFind(map, key);
    if (v && v->is_number()) return jsonWhole(*v);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ActivityStep> ActivityStep::fromJson(const Json& map) {
  const std::optional<qint64> n = firstWhole(map, {"n"});
  if (!n) return std::nullopt;
  QString text;
  for (const char* key : {"text", "preview", "plan_text"}) {
    if (auto s = jsonString(map, key)) {
      text = *s;
      break;
    }
  }
  std::optional<double> secs;
  if (const Json* v = jsonFind(map, "secs"); v && v->is_number()) secs = v->get<double>();
  return ActivityStep(*n,
                      jsonString(map, "kind").value_or(QStringLiteral("text")),
                      firstWhole(map, {"after_seq", "after"}).value_or(0), text, secs,
                      firstWhole(map, {"text_len"}));
}

Json ActivityStep::toJson() const {
  Json j = Json::object();
  j["n"] = n;
  j["kind"] = kind.toStdString();
  j["after_seq"] = after;
  j["text"] = text.toStdString();
  j["secs"] = secs ? Json(*secs) : Json(nullptr);
  j["text_len"] = textLen ? Json(*textLen) : Json(nullptr);
  return j;
}

qint64 ActivityStep::codePoints(const QString& text) {
  qint64 count = 0;
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    if (text[i].isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) ++i;
    ++count;
  }
  return count;
}
