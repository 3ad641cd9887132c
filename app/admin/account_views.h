#pragma once

// Views shared by the administrators' pages: the round avatar with an
// account's initial and the dialog that hands over first sign-in data.

#include <QCoroTask>
#include <QWidget>

#include "core/json.h"

namespace admin {

// A circle of `size` with the name's first letter, coloured by the
// account's state.
class UserAvatar : public QWidget {
  Q_OBJECT
 public:
  UserAvatar(const QString& name, int size, bool active, bool admin, QWidget* parent = nullptr);

  void set(const QString& name, bool active, bool admin);
  const QString& letter() const { return _letter; }
  QColor circleColor() const;
  QColor letterColor() const;
  QSize sizeHint() const override { return QSize(_size, _size); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _letter;
  int _size;
  bool _active, _admin;
};

// Shows the server, login and temporary password of a credentials answer
// ({"user", "temporary_password"}); true only when the administrator chose
// "Настроить доступы" (offered with `offerConfigure`).
QCoro::Task<bool> showUserCredentialsDialog(QWidget* context, Json answer, QString server,
                                            bool offerConfigure = false);

}  // namespace admin
