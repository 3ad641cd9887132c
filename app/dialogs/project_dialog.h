#pragma once

#include <QColor>
#include <QCoroTask>
#include <QString>
#include <QWidget>

#include "core/json.h"
#include "state/lists_face.h"

// Creates a project (project null), a sub-project under `parent`, or edits
// `project`; saves through the server and reports failures as notices.
QCoro::Task<> projectDialog(QWidget* context, ListsFace state, Json project, Json parent = Json());

// A small dot in the colour of a machine state: "online", "silent" or
// "offline" (anything else counts as offline).
class MachineDot : public QWidget {
  Q_OBJECT
 public:
  explicit MachineDot(QString status, QWidget* parent = nullptr);
  const QString& status() const { return _status; }
  QColor color() const;
  QSize sizeHint() const override { return QSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _status;
};
