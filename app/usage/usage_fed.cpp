#include "usage/usage_fed.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "state/federation_face.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace usage {

FedSponsorUsageSection::FedSponsorUsageSection(UsageFace face, QWidget* parent)
    : QWidget(parent), _session(std::move(face)), _column(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("fed-usage"));
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  hide();
  if (_session.federated()) _loaded = _tasks.startCompletion([this] { return _load(); });
  else _loaded = platform::Completion::done();
}

QCoro::Task<> FedSponsorUsageSection::_load() {
  QPointer<FedSponsorUsageSection> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto call = FedApi::of(api).sponsorUsage();
    FedSponsorUsage answer = co_await std::move(call);
    if (!self) co_return;
    _usage = std::move(answer);
  } catch (const std::exception&) {  // the section stays hidden, nothing to show
    co_return;
  }
  _rebuild();
}

QString FedSponsorUsageSection::totalLine(const FedSponsorUsage& u) {
  QString out = (u.month.isEmpty() ? QStringLiteral("Этот месяц") : u.month) + QStringLiteral(": ") + fedUsd(u.usdMonth);
  if (u.capUsdMonth > 0) out += QStringLiteral(" из ") + fedUsd(u.capUsdMonth);
  return out + QStringLiteral(" · ") + fedTurnsWord(u.turnsMonth);
}

QString FedSponsorUsageSection::itemValue(const FedSponsorItem& item) {
  return fedTurnsWord(item.turnsMonth) + QStringLiteral(" · ") + fedUsd(item.usdMonth);
}

void FedSponsorUsageSection::_rebuild() {
  if (!_usage || !_usage->visible()) {
    hide();
    return;
  }
  const AppTokens& t = AppTokens::of(this);
  _column->addWidget(appSectionTitle(QStringLiteral("Гости других серверов"), this));
  auto* total = new KitLabel(totalLine(*_usage), AppText::tnum(AppText::weight(AppText::body(), 500)), t.text, 0, this);
  total->setObjectName(QStringLiteral("fed-usage-total"));
  total->setContentsMargins(4, 0, 0, 10);
  _column->addWidget(total);
  if (_usage->items.empty()) {
    auto* none = new KitLabel(QStringLiteral("Пока гости ничего не тратили"), AppText::caption(), t.text3, 0, this);
    none->setContentsMargins(4, 0, 0, 10);
    _column->addWidget(none);
  } else {
    QList<QWidget*> rows;
    for (const FedSponsorItem& item : _usage->items) {
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("fed-usage-") + item.shareId);
      auto* lay = new QHBoxLayout(row);
      lay->setContentsMargins(14, 9, 14, 9);
      lay->setSpacing(12);
      auto* names = new QVBoxLayout;
      names->setSpacing(2);
      names->addWidget(new KitLabel(item.who(), AppText::body(), t.text, 1, row));
      names->addWidget(new KitLabel(item.threadTitle.isEmpty() ? QStringLiteral("Чат") : item.threadTitle,
                                    AppText::caption(), t.text3, 1, row));
      lay->addLayout(names, 1);
      auto* value = new KitLabel(itemValue(item), AppText::tnum(AppText::body()), t.text2, 1, row);
      value->setFixedWidth(value->sizeHint().width() + 2);
      lay->addWidget(value, 0, Qt::AlignVCenter);
      rows << row;
    }
    auto* group = new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, this);
    _column->addWidget(group);
  }
  _column->addSpacing(16);
  show();
}

}  // namespace usage
