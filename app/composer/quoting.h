#pragma once

// Quotes and reply targets of the next message, the quote lines of a sent text, the readable
// snippet of a reply, and the painted plate that shows either in the feed or above the composer.

#include <QHash>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

#include "core/json.h"

class QPainter;
struct AppTokens;

// The message a new one answers; sent as its "reply_to".
struct ReplyTarget {
  QString id;
  std::optional<qint64> seq;
  QString role;
  std::optional<QString> authorName{};
  QString snippet;

  friend bool operator==(const ReplyTarget&, const ReplyTarget&) = default;
};

// "id", "seq" when present, "role", "author_name" when present, "snippet", in this order.
Json toReplyJson(const ReplyTarget& target);
// A reply target from a "reply_to" map; none when it is not a map. Texts of other types read as
// empty, a "seq" that is not a number of at most 2^53 either way reads as none (fractions drop).
std::optional<ReplyTarget> replyTargetFromJson(const Json& replyTo);
// The message's "seq" as a reply target carries it.
std::optional<qint64> replySeqOf(const Json& message);

// Per draft key: a quoted fragment or a reply target, never both.
class QuoteHolder : public QObject {
  Q_OBJECT
 public:
  explicit QuoteHolder(QObject* parent = nullptr) : QObject(parent) {}

  std::optional<QString> of(const QString& key) const;
  std::optional<ReplyTarget> replyOf(const QString& key) const;
  // Holds the trimmed text as the key's quote, dropping its reply target; blank text is ignored.
  void set(const QString& key, const QString& text);
  // Holds the target, dropping the key's quote; a target with a blank id is ignored.
  void setReply(const QString& key, const ReplyTarget& target);
  // Drops both; notifies only when something was held.
  void clear(const QString& key);
  // The text to send: the held quote in front of it unless a reply target is held.
  QString compose(const QString& key, const QString& text) const;

 Q_SIGNALS:
  void changed();

 private:
  QHash<QString, QString> _quotes;
  QHash<QString, ReplyTarget> _replies;
};

// Quote lines ("> ...") in front of a text.
QString composeQuoted(const QString& quote, const QString& text);

struct SplitText {
  QString body;
  std::optional<QString> quote;

  friend bool operator==(const SplitText&, const SplitText&) = default;
};
// The quote lines at the head of a text, without their marks, and the body after them.
SplitText splitQuote(const QString& text);

// One readable line made from a reply: markup, code blocks, tags and service marks dropped,
// white space collapsed; empty when fewer than two letters or digits remain; cut to `limit`
// (at least 8) UTF-16 units with "…".
QString readableReplySnippet(const QString& text, int limit = 240);

// The text a reply snippet is made from. `assistantBubbles` gives the visible bubble parts of an
// assistant reply joined with blank lines; without it the reply text is taken as it is.
QString messageReplySource(const std::optional<QString>& override, const QString& role,
                           const QString& text,
                           const std::function<QString(const QString&)>& assistantBubbles = {});

// The reply target of a message. `isEvent` tells an automatic message of the assistant;
// `assistantName` is the name shown for its replies.
ReplyTarget replyTargetOf(const Json& message, const QString& assistantName,
                          const std::function<bool(const QString&)>& isEvent = {},
                          const std::optional<QString>& snippetOverride = {},
                          const std::function<QString(const QString&)>& assistantBubbles = {});

// What a stored message shows: its reply plate (when it has a "reply_to" map) or its quote, and
// the body under it.
struct ShownMessage {
  QString body;
  std::optional<QString> quote;       // plate of 4 lines, no title
  std::optional<QString> replyTitle;  // set with a reply plate of 3 lines
  QString replyText;
  QString focusId;  // the answered message, empty when the plate is not pressable
};
ShownMessage shownMessage(const Json& message, const std::optional<QString>& hideBodyIfEquals = {},
                          const std::function<bool(const QString&)>& isEvent = {});

// The plate of a quote or of a reply target.
struct QuotePlateSpec {
  QString text;
  std::optional<QString> title{};  // none or blank: no heading
  int maxLines = 3;
  bool removable = false;  // a close button "x" with `removeTooltip`
  bool inBubble = false;
  bool onAccent = false;
  bool tappable = false;
  QString removeTooltip = QStringLiteral("Убрать цитату");
};

// The plate's height for a width (the plate takes the whole width).
QSize quotePlateSize(const QuotePlateSpec& spec, int width);
void paintQuotePlate(QPainter& p, const QRect& rect, const QuotePlateSpec& spec,
                     const AppTokens& tokens);
// Where the close button takes clicks inside a plate drawn at `rect`; empty without one.
QRect quotePlateCloseRect(const QuotePlateSpec& spec, const QRect& rect);
// The accessible label of a pressable plate.
QString quotePlateLabel(const QuotePlateSpec& spec);
