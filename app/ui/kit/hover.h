#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>

class QGraphicsOpacityEffect;

// Wraps a row and is active while the pointer is over it or focus is inside it.
class HoverScope : public QWidget {
  Q_OBJECT
 public:
  explicit HoverScope(QWidget* child, QWidget* parent = nullptr);

  bool active() const { return _hover || _focus; }
  // The nearest scope at or above `w`, or null.
  static HoverScope* of(const QWidget* w);

 Q_SIGNALS:
  void activeChanged(bool active);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void _update(bool hover, bool focus);

  bool _hover = false;
  bool _focus = false;
};

// Shows its content only while the scope above is active (a fixed 120 ms fade), and lets no
// pointer input reach it while hidden. Outside a scope the content always shows.
class HoverReveal : public QWidget {
  Q_OBJECT
 public:
  explicit HoverReveal(QWidget* child, QWidget* parent = nullptr);

  qreal opacity() const;
  static constexpr std::chrono::milliseconds kFade{120};

 protected:
  bool event(QEvent* event) override;

 private:
  void _attach();
  void _apply(bool active, bool animate);

  QPointer<HoverScope> _scope;
  QGraphicsOpacityEffect* _effect;
  QVariantAnimation _fade;
};
