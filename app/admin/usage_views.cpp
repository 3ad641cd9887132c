#include "admin/usage_views.h"

#include <QVBoxLayout>

#include "ui/kit/group.h"

namespace admin {

UserUsageSection::UserUsageSection(SessionFace, const QString& userId, QWidget* parent)
    : QWidget(parent), _userId(userId) {
  setObjectName(QStringLiteral("user-usage"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(appGroupFooter(QStringLiteral("Статистика расхода этого пользователя появится здесь."), this));
}

AdminUsageOverview::AdminUsageOverview(SessionFace, std::function<void(const Json&)>, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("admin-usage"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(appGroupFooter(QStringLiteral("Статистика расхода по пользователям появится здесь."), this));
}

}  // namespace admin
