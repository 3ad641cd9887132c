#pragma once

// Plain forms of the composer's neighbours that are built for real later: the
// where and access chips and the microphone. Each
// offers what the composer reads of the real one.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include "composer/composer_part.h"
#include "ui/kit/buttons.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text.h"

class AppState;

// Sizes of the where and access chips.
struct StandInChipStyle {
  int height = 30;       // the pill
  int band = 36;         // the tap area's height
  qreal padding = 10, tightPadding = 7;
  qreal iconSize = 15, iconStroke = 1.75;
  qreal gap = 6;         // icon to label
  qreal chevronGap = 3, chevronSize = 12, chevronStroke = 2;
  qreal maxLabel = 180;  // the where chip's label
  qreal border = 1;
  TextStyle label;       // at scale 1

  static const StandInChipStyle& standard();
};

// A chip of the composer's chip row: an icon, a label unless compact, a
// chevron with `chevrons`, narrower paddings when tight. A tap opens its menu.
class StandInChip : public Pressable {
  Q_OBJECT
 public:
  StandInChip(AppState* state, bool compact, bool tight, bool chevrons, QWidget* parent);

  void setFlags(bool compact, bool tight, bool chevrons);
  bool compact() const { return _compact; }
  bool tight() const { return _tight; }
  bool chevrons() const { return _chevrons; }
  // What it shows now.
  virtual QString label() const = 0;
  virtual QString icon() const = 0;
  QSize sizeHint() const override;

  // The chip's width for a label: paddings, icon, label (clamped to
  // `maxLabel`) and chevron, rounded up, at least `least`.
  static qreal widthFor(const QWidget* context, const QString& label, qreal maxLabel,
                        bool chevrons, bool compact, bool tight, qreal least);

 protected:
  virtual QColor iconColor() const;
  virtual qreal maxLabel() const = 0;
  virtual qreal least() const { return 0; }
  virtual QCoro::Task<> open() = 0;
  void refresh();
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;
  KitSemantics semantics() const override;

  QPointer<AppState> _state;

 private:
  bool _compact, _tight, _chevrons;
};

// "Где: " and the machine the new chat runs on; the menu offers the main
// server and every machine.
class WhereChipStandIn : public StandInChip {
  Q_OBJECT
 public:
  WhereChipStandIn(AppState* state, bool compact, bool tight, bool chevrons,
                   QWidget* parent = nullptr);

  QString label() const override;
  QString icon() const override;
  static qreal widthOf(const QWidget* context, const AppState& state, bool chevrons, bool compact,
                       bool tight);

 protected:
  qreal maxLabel() const override;
  QCoro::Task<> open() override;
};

// The agent's access level; the menu offers both levels.
class AccessChipStandIn : public StandInChip {
  Q_OBJECT
 public:
  AccessChipStandIn(AppState* state, bool compact, bool tight, bool chevrons,
                    QWidget* parent = nullptr);

  QString label() const override;
  QString icon() const override;
  // At least 48; tight, 40 with chevrons and 32 without.
  static qreal widthOf(const QWidget* context, const AppState& state, bool chevrons, bool compact,
                       bool tight);

 protected:
  QColor iconColor() const override;
  qreal maxLabel() const override;
  qreal least() const override;
  QCoro::Task<> open() override;
};

// The microphone until voice recording is built: a press only says so.
class MicButtonStandIn : public AppIconButton {
  Q_OBJECT
 public:
  explicit MicButtonStandIn(AppState* state, QWidget* parent = nullptr);

 private:
  QPointer<AppState> _state;
};
