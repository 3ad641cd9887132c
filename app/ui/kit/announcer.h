#pragma once

#include <QString>
#include <QWidget>

#include "ui/kit/kit_accessible.h"

// A polite word to a screen reader that moves no focus: a notification node,
// invisible on screen, that shows anew with each text it is given.
class KitAnnouncer : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  explicit KitAnnouncer(QWidget* parent);

  // Says `text` (nothing while no screen reader listens); the same text again is said again.
  void say(const QString& text);
  const QString& said() const { return _text; }

  KitSemantics semantics() const override;

 private:
  QString _text;
};
