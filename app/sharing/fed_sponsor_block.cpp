#include "sharing/fed_sponsor_block.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <cmath>

#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "sharing/fed_captions.h"
#include "sharing/share_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.sharing")

namespace sharing {

QString sponsorAmount(double amount) {
  if (std::isfinite(amount) && amount == std::trunc(amount) && std::fabs(amount) < 1e15)
    return QString::number(static_cast<qint64>(amount));
  return QString::number(amount, 'g', QLocale::FloatingPointShortest);
}

FedSponsorBlock::FedSponsorBlock(SessionFace session, FedOutShare share, std::function<QCoro::Task<>()> onChanged,
                                 QWidget* parent)
    : QWidget(parent), _session(std::move(session)), _share(std::move(share)), _onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("fed-sponsor-") + _share.id);
  _on = _share.sponsored.has_value();
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _turns = new AppTextField({.label = QStringLiteral("Ходов в день")}, this);
  _turns->setObjectName(QStringLiteral("fed-sponsor-turns"));
  _usd = new AppTextField({.label = QStringLiteral("$ в месяц")}, this);
  _usd->setObjectName(QStringLiteral("fed-sponsor-usd"));
  _turns->hide();
  _usd->hide();
  _rebuild();
}

void FedSponsorBlock::setShare(FedOutShare share) {
  _share = std::move(share);
  _rebuild();
}

void FedSponsorBlock::_fill() {
  const std::optional<FedBudget> budget = _view && _view->budget ? _view->budget : _share.sponsored;
  _on = budget.has_value();
  _selected.clear();
  if (budget)
    for (const QString& m : budget->models) _selected.insert(m);
  _turns->setText(budget ? QString::number(budget->turnsDay) : QStringLiteral("20"));
  _usd->setText(budget ? sponsorAmount(budget->usdMonth) : QStringLiteral("5"));
}

QCoro::Task<> FedSponsorBlock::open() {
  QPointer<FedSponsorBlock> self(this);
  _open = !_open;
  _error.reset();
  _rebuild();
  if (!_open || _view || !editor() || _session.disposed() || _loading) co_return;
  _loading = true;
  _rebuild();
  try {
    auto reading = FedApi::of(_session.api()).sponsor(_share.id);
    FedSponsorHost view = co_await std::move(reading);
    if (!self) co_return;
    _view = std::move(view);
    _fill();
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _loading = false;
  _rebuild();
}

void FedSponsorBlock::tick(const QString& modelId, bool ticked) {
  if (ticked)
    _selected.insert(modelId);
  else
    _selected.remove(modelId);
  _rebuild();
}

QCoro::Task<> FedSponsorBlock::switchTo(bool on) {
  if (on) {
    _on = true;
    _rebuild();
    co_return;
  }
  if (!_share.sponsored) {
    _on = false;
    _rebuild();
    co_return;
  }
  if (_session.disposed() || _busy) co_return;
  QPointer<FedSponsorBlock> self(this);
  _busy = true;
  _error.reset();
  _saved.reset();
  _rebuild();
  try {
    auto stopping = FedApi::of(_session.api()).setSponsored(_share.id, std::nullopt);
    co_await std::move(stopping);
    if (!self) co_return;
    _on = false;
    auto changed = _onChanged;
    if (changed) co_await changed();
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (self) _error = text;
  }
  if (!self) co_return;
  _busy = false;
  _rebuild();
}

QCoro::Task<> FedSponsorBlock::save() {
  if (!_view || _session.disposed() || _busy) co_return;
  QPointer<FedSponsorBlock> self(this);
  bool turnsOk = false;
  const qint64 turns = jsTrim(_turns->text()).toLongLong(&turnsOk);
  bool usdOk = false;
  const double usd = jsTrim(_usd->text()).replace(u',', u'.').toDouble(&usdOk);
  QStringList models;
  for (const FedModelOpt& m : _view->pricedModels)
    if (_selected.contains(m.id)) models << m.id;
  std::optional<QString> problem;
  if (models.isEmpty())
    problem = QStringLiteral("Выберите хотя бы одну модель");
  else if (!turnsOk || turns < 1)
    problem = QStringLiteral("Ходов в день — целое число, не меньше 1");
  else if (!usdOk || !std::isfinite(usd) || usd <= 0)
    problem = QStringLiteral("Доллары в месяц — число больше нуля");
  else if (_view->capUsdMonth > 0 && usd > _view->capUsdMonth)
    problem = QStringLiteral("Не больше ") + fedUsd(_view->capUsdMonth) +
              QStringLiteral(" в месяц — это предел сервера на всех гостей");
  if (problem) {
    _error = problem;
    _rebuild();
    co_return;
  }
  _busy = true;
  _error.reset();
  _saved.reset();
  _rebuild();
  FedApi& api = FedApi::of(_session.api());
  try {
    auto saving = api.setSponsored(_share.id, FedBudget{models, turns, usd});
    FedOutShare updated = co_await std::move(saving);
    if (!self) co_return;
    _saved = QStringLiteral("Сохранено");
    try {
      auto reading = api.sponsor(_share.id);
      FedSponsorHost view = co_await std::move(reading);
      if (!self) co_return;
      _view = std::move(view);
    } catch (...) {
      logDropped(lcArea(), "reading the sponsorship again");
    }
    if (!self) co_return;
    if (updated.sponsored) _on = true;
    auto changed = _onChanged;
    if (changed) co_await changed();
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (self) _error = text;
  }
  if (!self) co_return;
  _busy = false;
  _rebuild();
}

void FedSponsorBlock::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  for (QWidget* kept : {static_cast<QWidget*>(_turns), static_cast<QWidget*>(_usd)}) {
    kept->hide();
    kept->setParent(this);
  }
  auto* column = freshColumn(this, _content, 6);
  QPointer<FedSponsorBlock> self(this);
  auto* head = new QHBoxLayout;
  head->addWidget(label(QStringLiteral("ИИ за мой счёт · ") +
                            (_share.sponsored ? QStringLiteral("включено") : QStringLiteral("выключено")),
                        AppText::caption(), t.text2, _content, QStringLiteral("fed-sponsor-head")),
                  1);
  auto* toggle = new AppButton(_open ? QStringLiteral("Свернуть") : QStringLiteral("Настроить"), [self] {
    if (self) self->_tasks.start([self] { return self->open(); });
  }, AppButtonKind::text, AppButtonSize::sm, _content);
  toggle->setObjectName(QStringLiteral("fed-sponsor-open"));
  head->addWidget(toggle);
  column->addLayout(head);
  if (_open) {
    if (!editor()) {
      column->addWidget(label(QStringLiteral("Оплачивать ходы можно только гостю с ролью «Редактор»"), AppText::caption(),
                              t.text3, _content, QStringLiteral("fed-sponsor-viewer")));
    } else if (_loading) {
      column->addWidget(new CircleSpinner(16, 2, _content), 0, Qt::AlignLeft);
    } else if (_view && !_view->allowed) {
      column->addWidget(label(_view->whyNot(), AppText::caption(), t.text3, _content, QStringLiteral("fed-sponsor-why")));
    } else if (_view) {
      auto* sw = new QHBoxLayout;
      sw->addWidget(label(QStringLiteral("ИИ за мой счёт"), AppText::caption(), t.text2, _content), 1);
      auto* switchBox = new AppSwitch(_on, _busy ? std::function<void(bool)>() : [self](bool v) {
        if (self) platform::outliving([&] { return self->switchTo(v); });
      }, _content);
      switchBox->setAccessibleName(QStringLiteral("ИИ за мой счёт"));
      switchBox->setObjectName(QStringLiteral("fed-sponsor-switch"));
      sw->addWidget(switchBox);
      column->addLayout(sw);
      if (_on) {
        column->addWidget(label(QStringLiteral("Модели"), AppText::label(), t.text2, _content));
        if (_view->pricedModels.empty())
          column->addWidget(label(QStringLiteral("Нет моделей с известной ценой"), AppText::caption(), t.text3, _content));
        for (const FedModelOpt& m : _view->pricedModels) {
          auto* line = new QHBoxLayout;
          const QString id = m.id;
          auto* box = new AppCheckbox(_selected.contains(id), _busy ? std::function<void(bool)>() : [self, id](bool v) {
            if (self) self->tick(id, v);
          }, _content);
          box->setObjectName(QStringLiteral("fed-sponsor-model-") + id);
          box->setAccessibleName(m.label);
          line->addWidget(box);
          auto* name = new KitLabel(m.label, AppText::caption(), t.text, 1, _content);
          line->addWidget(name, 1);
          column->addLayout(line);
        }
        auto* fields = new QHBoxLayout;
        fields->setSpacing(8);
        _turns->setParent(_content);
        fields->addWidget(_turns, 1);
        _turns->show();
        auto* usdColumn = new QVBoxLayout;
        _usd->setParent(_content);
        usdColumn->addWidget(_usd);
        _usd->show();
        if (_view->capUsdMonth > 0)
          usdColumn->addWidget(label(QStringLiteral("не больше ") + fedUsd(_view->capUsdMonth), AppText::caption(), t.text3,
                                     _content, QStringLiteral("fed-sponsor-usd-cap")));
        fields->addLayout(usdColumn, 1);
        column->addLayout(fields);
        auto* saveButton = new AppButton(QStringLiteral("Сохранить"), _busy ? std::function<void()>() : [self] {
          if (self) platform::outliving([&] { return self->save(); });
        }, AppButtonKind::primary, AppButtonSize::md, _content);
        saveButton->setBusy(_busy);
        saveButton->setObjectName(QStringLiteral("fed-sponsor-save"));
        column->addWidget(saveButton, 0, Qt::AlignLeft);
      }
      const std::optional<FedSpent> spent = _view->spent ? _view->spent : _share.sponsorSpent;
      if (spent && _share.sponsored)
        column->addWidget(label(spent->words(), AppText::caption(), t.text3, _content, QStringLiteral("fed-sponsor-spent")));
      if (_view->capUsdMonth > 0)
        column->addWidget(label(QStringLiteral("Все гости: ") + fedUsd(_view->ownerSpentUsdMonth) + QStringLiteral(" из ") +
                                    fedUsd(_view->capUsdMonth) + QStringLiteral(" в этом месяце"),
                                AppText::caption(), t.text3, _content, QStringLiteral("fed-sponsor-cap")));
    }
    if (_saved) column->addWidget(label(*_saved, AppText::caption(), t.green, _content, QStringLiteral("fed-sponsor-saved")));
    if (_error) column->addWidget(label(*_error, AppText::caption(), t.red, _content, QStringLiteral("fed-sponsor-error")));
  }
  _column->addWidget(_content);
  _content->show();
  updateGeometry();
}

}  // namespace sharing
