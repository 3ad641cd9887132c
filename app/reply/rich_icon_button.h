#pragma once

#include <QColor>
#include <QString>
#include <functional>

#include "ui/kit/pressable.h"

namespace rich {

// A round icon button: a `size` square with the icon at 20 pixels (stroke
// 1.75) in `color` or the tokens' secondary text, a 48 x 48 tap area, and
// `tooltip` as its tooltip and accessible name.
class RichIconButton : public Pressable {
  Q_OBJECT
 public:
  static constexpr qreal kIcon = 20;
  static constexpr int kTap = 48;
  RichIconButton(QString icon, QString tooltip, std::function<void()> onTap = {}, int size = 32,
                 QColor color = {}, QWidget* parent = nullptr);
  const QString& icon() const { return _icon; }
  QColor iconColor() const;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  QString _icon;
  int _side;
  QColor _color;
};

}  // namespace rich
