#pragma once

// The floating date pill over the feed and the badge of new replies on the
// button back to the newest end.

#include <QPixmap>
#include <QWidget>
#include <optional>
#include <utility>

#include "ui/tokens/app_text.h"

class QVariantAnimation;

class DatePill : public QWidget {
 public:
  explicit DatePill(QWidget* parent = nullptr);
  // None hides it at once; a hidden note fades out over 300 ms.
  void setNote(const std::optional<std::pair<QString, bool>>& note);
  const QString& label() const { return _label; }
  qreal opacity() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TextStyle style() const;
  // Takes the size of the label at the scale in force, centred in the parent.
  void _fit();
  void _setOpacity(qreal opacity);
  QString _label;
  // Drawn into `_drawn` once per look (`_look`) and copied with the fade's
  // opacity: an opacity effect would draw it again on every frame of a scroll.
  qreal _opacity = 0;
  QPixmap _drawn;
  QString _look;
  QVariantAnimation* _fade = nullptr;
};

// "99" up to 99, "99+" from 100.
QString newBelowText(int count);

// A count pill, or a dot for 0 (a reply streams).
class NewBelowBadge : public QWidget {
 public:
  explicit NewBelowBadge(QWidget* parent = nullptr);
  void setCount(int count);
  int count() const { return _count; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int _count = 0;
};
