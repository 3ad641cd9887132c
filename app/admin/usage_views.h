#pragma once

// Stand-ins for the usage statistics of one user and of the whole server
// until the usage pages exist: a note in their place, nothing loaded.

#include <QWidget>
#include <functional>

#include "core/json.h"
#include "state/session_face.h"

namespace admin {

class UserUsageSection : public QWidget {
  Q_OBJECT
 public:
  UserUsageSection(SessionFace session, const QString& userId, QWidget* parent = nullptr);
  const QString& userId() const { return _userId; }

 private:
  QString _userId;
};

// The server's usage by user; `openUser` gets a copy of a tapped user entry.
class AdminUsageOverview : public QWidget {
  Q_OBJECT
 public:
  AdminUsageOverview(SessionFace session, std::function<void(const Json&)> openUser, QWidget* parent = nullptr);
};

}  // namespace admin
