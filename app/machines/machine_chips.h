#pragma once

// Where a chat runs and with which access: the composer's where and access
// chips, the line of where the chat runs, the place line of a running reply,
// their menus and the full-access question.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QCoroTask>
#include <optional>

#include "ui/blocks/feed_block.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text.h"
#include "state/machines_face.h"

namespace machines {

bool saysWhere(const MachinesFace& state);
QString executorLine(const MachinesFace& state);
QString livePlace(const MachinesFace& state);

// Sizes shared by both chips and their widthOf.
struct ChipStyle {
  int pill = 30, band = 36;
  qreal icon = 15, iconStroke = 1.75, dot = 8;
  qreal gap = 7, chevronGap = 2, chevron = 16, chevronStroke = 2;
  qreal maxLabel = 180;
  TextStyle label;
  static const ChipStyle& standard();
  static qreal left(bool chevron, bool tight);
  static qreal right(bool chevron, bool iconOnly, bool tight);
};

class MachineChip : public Pressable {
  Q_OBJECT
 public:
  MachineChip(MachinesFace state, bool iconOnly, bool tight, bool chevron, QWidget* parent);
  void setFlags(bool iconOnly, bool tight, bool chevron);
  bool compact() const { return _iconOnly; }
  bool tight() const { return _tight; }
  bool chevrons() const { return _chevron; }
  virtual QString label() const = 0;

 protected:
  QSize contentSize() const override;
  KitSemantics semantics() const override;
  virtual qreal widthNow() const = 0;
  void refresh();
  // The width of a chip with a lead mark and a label of these widths.
  static qreal chipWidth(qreal lead, qreal labelWidth, bool chevron, bool iconOnly, bool tight);
  // Draws the pill; returns its box.
  QRectF paintPill(QPainter& p, const QColor& fill);
  // The chevron and the label, after a lead mark that ends at x.
  void paintTail(QPainter& p, const QRectF& box, qreal x, const QColor& ink);
  MachinesFace _state;
  bool _iconOnly, _tight, _chevron;
};

class WhereChip : public MachineChip {
  Q_OBJECT
 public:
  WhereChip(MachinesFace state, bool iconOnly, bool tight, bool chevron, QWidget* parent = nullptr);
  QString label() const override;
  QString tip() const;
  static qreal widthOf(const QWidget* context, const MachinesFace& state, bool chevron, bool iconOnly, bool tight);

 protected:
  qreal widthNow() const override;
  void paintContent(QPainter& p) override;
};

class AccessChip : public MachineChip {
  Q_OBJECT
 public:
  AccessChip(MachinesFace state, bool iconOnly, bool tight, bool chevron, QWidget* parent = nullptr);
  QString label() const override;
  QString tip() const;
  static qreal widthOf(const QWidget* context, const MachinesFace& state, bool chevron, bool iconOnly, bool tight);
  static qreal least(bool chevron, bool tight);
  // Read as «Доступ: …», as the chips beside it name their object, with the tip after.
  KitSemantics semantics() const override;

 protected:
  qreal widthNow() const override;
  void paintContent(QPainter& p) override;
};

// "Выполняется на …", first in the chat's auto line; a tap opens the menu below it.
class ExecutorLine : public Pressable {
  Q_OBJECT
 public:
  explicit ExecutorLine(MachinesFace state, QWidget* parent = nullptr);
  QString text() const;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  MachinesFace _state;
};

// "на …" inside a running reply: a painted line of the reply's row, made
// anew with each build of the row.
class LivePlace : public feed::Block {
 public:
  explicit LivePlace(const MachinesFace& state);
  const QString& text() const { return _text; }
  // The machine's state word; none for the main server (the server icon).
  const std::optional<QString>& dotState() const { return _dot; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  QString _text;
  std::optional<QString> _dot;
  TextStyle _style;
};

QCoro::Task<> chooseWhere(QWidget* context, MachinesFace state, bool up = false);
QCoro::Task<> chooseAccess(QWidget* context, MachinesFace state);
QCoro::Task<bool> confirmFullAccess(QWidget* context, std::optional<QString> project = std::nullopt);

}  // namespace machines
