#pragma once

// The reasoning-depth control of the model picker: a heading with the current
// word and a stepped slider over the model's efforts.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/kit/kit_accessible.h"
#include "state/models_face.h"

class KitLabel;

// The user's word for an effort; an unknown name as it is.
QString effortWord(const QString& effort);

// A discrete slider over `efforts` (display order) with the first and last
// words under its ends. Moving to another step calls `onChanged` once.
class EffortSlider : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  EffortSlider(QStringList efforts, QString current, std::function<void(const QString&)> onChanged,
               QWidget* parent = nullptr);

  void setChoice(QStringList efforts, QString current);
  int position() const;  // the current name's step; 0 when it is not listed
  const QStringList& efforts() const { return _efforts; }
  // The step a track offset falls on: rounded and clamped.
  int stepAt(qreal x) const;
  QRectF trackRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _moveTo(int step);

  QStringList _efforts;
  QString _current;
  std::function<void(const QString&)> _onChanged;
  std::optional<int> _drag;  // the step under a held thumb
};

// "Глубина размышлений", the current word and the slider; hidden while the
// current model offers no choice. Follows the state.
class EffortPanel : public QWidget {
  Q_OBJECT
 public:
  explicit EffortPanel(ModelsFace state, QWidget* parent = nullptr);

  EffortSlider* slider() const { return _slider; }
  KitLabel* word() const { return _word; }
  void refresh();

 private:
  ModelsFace _state;
  KitLabel* _word = nullptr;
  EffortSlider* _slider = nullptr;
};
