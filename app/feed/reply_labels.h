#pragma once

// The short texts under and about an assistant reply: model labels, durations,
// token counts, time stamps, and the detail rows that explain how the reply
// was made.
//
//   DetailRows rows = replyDetailRows(message, turnRecordsOf(chat, key), models.modelList());
//   QString meta = replyModelMeta(models.modelList(), message, replyRouteFacts(message,
//   turn.routeMeta));

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "core/effort_label.h"
#include "core/json.h"
#include "state/open_chat_face.h"

// ---- Model labels -------------------------------------------------------------

// The label of a model id from the catalogue (ModelsFace::modelList(), records
// with "id" and "label"): "Авто" for "auto", "" for none, the label of the id
// or of its first-account form, else the id itself. An empty label is none.
QString modelLabel(const Json& models, const std::optional<QString>& id);
// modelLabel shortened: "Claude · Claude Sonnet" → "Claude Sonnet",
// "OpenAI · GPT-5" → "OpenAI GPT-5".
QString shortModelLabel(const Json& models, const std::optional<QString>& id);

// The reply's routing facts: its own "route_meta", else the turn's; null
// unless a map.
Json replyRouteFacts(const Json& message, const Json& turnRouteMeta);
// The model text of a reply's meta line: the short label, and for an
// automatically routed reply "Авто", the category and " (резерв)".
QString replyModelMeta(const Json& models, const Json& message, const Json& routeFacts);

// What the live reply shows while it works.
struct LiveModelFacts {
  std::optional<QString> chosenModel;  // the user's pick for the chat
  std::optional<QString> model;        // the live turn's model, once known
  Json routeFacts;                     // the live turn's routing facts (map or null)
  bool consilium = false;              // a consilium answers
};
QString liveModelLabel(const Json& models, const LiveModelFacts& live);

// ---- Numbers --------------------------------------------------------------------

// "59 с", "1 мин 1 с", "1 ч 02 мин"; negative, NaN and infinite read as 0.
QString tookShort(double seconds);
// "999", "1,2к", "12к", "2,5 млн".
QString tokensShort(double n);
// "333.3", "1.0 тыс", "1.0 млн".
QString compact(double x);
// The output tokens of a spent record; none unless a map.
std::optional<qint64> spentTokens(const Json& spent);
// A token estimate of a text: its length / 3, rounded.
qint64 roughTokens(const QString& text);

// The readable text of a fallback reason code; an unknown code as it is.
QString fallbackReasonText(const QString& reason);

// ---- Times ------------------------------------------------------------------------

// The clock of a local time: "07:05", or "7:05 AM" in the 12-hour form.
QString clockText(const QTime& time, bool use24h);
// The clock of an ISO 8601 date-time in local time; "" when it does not parse.
QString clockOfIso(const QString& iso, bool use24h);
// The full stamp of a reply seen at `now`: the clock today, "DD.MM clock" in
// the current year, "DD.MM.YYYY clock" before; "" when it does not parse.
QString whenStamp(const QString& iso, const QDateTime& now, bool use24h);
// The same at the present time and the platform's clock setting.
QString whenStamp(const QString& iso);
// Local "HH:mm" (24 hours); "" when it does not parse.
QString hourMinute(const QString& iso);

// ---- Detail rows ------------------------------------------------------------------

struct DetailRow {
  QString label, value;
  friend bool operator==(const DetailRow&, const DetailRow&) = default;
};
using DetailRows = std::vector<DetailRow>;

// The rows one per line as "label: value" (the meta line's tooltip).
QString detailRowsText(const DetailRows& rows);

// The text of the "Окно" row: the request size and the shares of what was added.
QString contextLine(const Json& contexts);
// The request's domain and category as one line, the domain dropped when the
// category already names it.
QString formatAutoCategoryLine(const QString& domain, const QString& category);

// A turn's records in the open chat, all keyed by the reply's turn key.
struct TurnRecords {
  Json routeMeta;                 // route_meta of the turn (null: none)
  Json effort;                    // efforts entry of the turn
  Json spent;                     // null: none
  std::optional<qint64> tookMs;   // none: not timed
  Json sources = Json::array();   // memory items the reply used
  Json contexts;                  // null: none
};
// The turn key of a reply: its "turn_id", else its "id" as text.
QString replyTurnKey(const Json& message);
TurnRecords turnRecordsOf(const OpenChatFace& chat, const QString& key);

// The rows that explain how the reply was made, in order, each with a value.
DetailRows replyDetailRows(const Json& message, const TurnRecords& turn, const Json& models);
