#include "core/failure_kind.h"

QString failureLine(FailureKind kind, const QString& detail) {
  switch (kind) {
    case FailureKind::loadFailed:
      return QStringLiteral("Не загрузилось. ") + detail;
    case FailureKind::saveFailed:
      return QStringLiteral("Не сохранилось. ") + detail;
    case FailureKind::offline:
      return detail.isEmpty() ? QStringLiteral("Нет связи с сервером. Проверьте интернет") : detail;
    case FailureKind::other:
    case FailureKind::refused:
    case FailureKind::tooLarge:
      break;
  }
  return detail;
}
