#include "assistant_settings/pick_one.h"

#include <QVBoxLayout>

#include "ui/kit/group.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_tokens.h"

namespace assistant_settings {

QWidget* pickRows(AppModalHost* host, const QList<QString>& labels, const QList<std::optional<QString>>& subtitles,
                  const QList<bool>& current) {
  auto* body = new QWidget(host);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 8);
  col->setSpacing(0);
  const AppTokens& t = AppTokens::of(host);
  for (int i = 0; i < labels.size(); ++i) {
    AppRow::Options o;
    o.title = labels[i];
    o.subtitle = subtitles.value(i);
    if (current.value(i)) {
      auto* check = new LucideIcon(QStringLiteral("check"), 20);
      check->setColor(t.accent);
      o.trailing = check;
    }
    QPointer<AppModalHost> to(host);
    o.onTap = [to, i] {
      if (to) to->close(i);
    };
    auto* row = new AppRow(std::move(o), body);
    row->setObjectName(QStringLiteral("pick-") + QString::number(i));
    col->addWidget(row);
  }
  return body;
}

std::optional<int> pickedPosition(const std::optional<int>& answer, int count) {
  if (!answer || *answer < 0 || *answer >= count) return std::nullopt;
  return answer;
}

}  // namespace assistant_settings
