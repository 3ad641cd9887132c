#pragma once

// The caption under a reply: the model, a middle dot and the time. A narrow
// row gets the short time, then loses the model; the model is cut with "…"
// before the time is.
//
//   auto line = replyMetaLine(message, replyModelMeta(models, message, facts), now, use24());
//   auto meta = metaLineRow(line, rows, open, QMarginsF(4, 4, 4, 4));
//   column->add(meta, {}, feed::Cross::end);

#include <QMarginsF>
#include <QString>

#include <functional>
#include <optional>

#include "ui/blocks/feed_block.h"
#include "feed/reply_labels.h"

struct MetaLine {
  QString messageId;  // for the keys
  QString modelText;  // may be empty
  QString fullTime;   // may be empty
  QString shortTime;  // may be empty

  friend bool operator==(const MetaLine&, const MetaLine&) = default;
};

// The meta line of a reply seen at `now`: its id, the model text, the full
// stamp and the clock of "created_at" (both empty unless it is a readable
// ISO text).
MetaLine replyMetaLine(const Json& message, const QString& modelText, const QDateTime& now, bool use24h);

class MetaLineBlock : public feed::Block {
 public:
  // Widths of one-line texts; the caption style at the text scale when none.
  using Measure = std::function<qreal(const QString&)>;
  explicit MetaLineBlock(MetaLine line, Measure measure = {});

  const MetaLine& line() const { return _line; }
  void setLine(MetaLine line);

  // What the last layout shows: the model text as cut (empty: hidden), and
  // the time part ("" or the time, with " · " in front when the model shows).
  const QString& shownModel() const { return _model; }
  const QString& shownTime() const { return _time; }
  bool modelCut() const { return _modelCut; }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  QString plainText() const override { return _model + _time; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  qreal _width(const QString& text) const;
  // The longest head of `text` that fits `width` with "…" after it.
  QString _cut(const QString& text, qreal width) const;

  MetaLine _line;
  Measure _measure;
  QString _model, _time;
  qreal _modelWidth = 0;
  bool _modelCut = false;
};

// The meta line as a reply row shows it, out of the text selection and keyed
// "meta-" + id: a tooltip with the detail rows, one a line, and a press that
// calls `open` when there are rows.
feed::BlockPtr metaLineRow(const MetaLine& line, const DetailRows& rows, std::function<void()> open,
                           QMarginsF padding = {});
