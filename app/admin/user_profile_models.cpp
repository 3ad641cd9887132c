// The models tab of the user profile page: the model restriction with its
// ticks by provider, or whole subscriptions and routers shared by grants.

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "admin/admin_rules.h"
#include "admin/model_list.h"
#include "admin/profile_parts.h"
#include "admin/user_profile_page.h"
#include "core/js_text.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace admin {


namespace {

// The amber box of a restriction without any model ticked.
class WarnBox : public QWidget {
 public:
  WarnBox(const QString& text, QWidget* parent) : QWidget(parent) {
    const AppTokens& t = AppTokens::of(this);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, t.amberTint);
    setPalette(pal);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    auto* icon = new LucideIcon(QStringLiteral("info"), 16, this);
    icon->setColor(t.amber);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(new KitLabel(text, AppText::caption(), t.text, 0, this), 1);
  }
};

}  // namespace

void UserProfilePage::setModelsRestricted(bool on) {
  if (_busy) return;
  _modelsRestricted = on;
  _notice.reset();
  _refresh();
}

void UserProfilePage::toggleModel(const QString& id) {
  if (_busy) return;
  if (!_allowedModels.remove(id)) _allowedModels.insert(id);
  _notice.reset();
  _refresh();
}

void UserProfilePage::setProviderGroup(const QString& provider, bool select) {
  if (_busy) return;
  const QString q = jsTrim(_modelQuery()).toLower();
  for (const ModelFacts& m : _modelFacts) {
    if (m.provider != provider || !modelMatches(m, q)) continue;
    if (select)
      _allowedModels.insert(m.id);
    else
      _allowedModels.remove(m.id);
  }
  _notice.reset();
  _refresh();
}

int UserProfilePage::_selectedValidModelCount() const {
  int n = 0;
  for (const QString& id : _allowedModels)
    if (_modelIds.contains(id)) ++n;
  return n;
}

QString UserProfilePage::_modelQuery() const {
  return _models.size() >= 6 && _modelSearch ? _modelSearch->lineEdit()->text() : QString();
}

void UserProfilePage::selectAllModels() {
  if (_busy || _models.isEmpty()) return;
  _allowedModels = modelIds(_models);
  _notice.reset();
  _refresh();
}

void UserProfilePage::clearModels() {
  if (_busy) return;
  _allowedModels.clear();
  _notice.reset();
  _refresh();
}

void UserProfilePage::toggleProviderFold(const QString& provider, bool shownFolded) {
  if (shownFolded)
    _collapsedProviders.remove(provider);
  else
    _collapsedProviders.insert(provider);
  _refreshTabRest();
}

void UserProfilePage::_syncModelList() {
  const QString query = _modelQuery();
  const QList<ModelSection> sections = modelSections(_modelFacts, _providers, query);
  const bool searching = !jsTrimmed(query).isEmpty();
  QList<ModelListSection> shown;
  shown.reserve(sections.size());
  for (const ModelSection& p : sections) {
    ModelListSection s;
    s.provider = p.id;
    s.label = providerLabel(p.id, _providers, _modelFacts, p.models);
    s.available = providerAvailable(p.id, _providers, _modelFacts, p.models);
    s.total = int(p.models.size());
    s.folded = !searching && _collapsedProviders.contains(p.id);
    if (!s.folded) s.rows.reserve(p.models.size());
    for (int i : p.models) {
      const ModelFacts& m = _modelFacts[i];
      if (_allowedModels.contains(m.id)) ++s.picked;
      if (!s.folded) s.rows.append({m.id, m.label, m.subtitle});
    }
    shown.append(std::move(s));
  }
  const int height = _modelList->sizeHint().height();
  const bool wasShown = _modelList->isVisibleTo(_tabRest);
  _modelList->setSections(std::move(shown), _allowedModels, _busy);
  _modelList->setVisible(!sections.isEmpty());
  _noMatch->setVisible(sections.isEmpty());
  if (_modelList->sizeHint().height() != height || _modelList->isVisibleTo(_tabRest) != wasShown) _settleModelList();
}

void UserProfilePage::_settleModelList() {
  if (!isVisible()) return;  // a hidden page lays out when shown
  // Left to the posted requests, the column around the list would lay out
  // first at its old height, then again once the page had its new one,
  // moving and repainting what lies around the list on the way. Size the
  // page from the top instead: the scroll area sizes the content from the
  // new hints, and each layout then runs once at its final size.
  _tabRest->updateGeometry();
  _content->updateGeometry();
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(_scroll, &request);
  _content->layout()->activate();
  _tabRest->layout()->activate();
}

void UserProfilePage::_buildModelsTop(QVBoxLayout* top) {
  QWidget* host = _tabTop;
  if (!_policySupported) {
    top->addWidget(appGroupFooter(QStringLiteral("Сервер не поддерживает детальный выбор моделей. Ниже можно выдать "
                                                 "или отозвать целые подписки и роутеры:"),
                                  host));
    return;
  }
  AppRow::Options o;
  o.title = QStringLiteral("Выбирать модели галочками");
  o.subtitle = _modelsRestricted ? QStringLiteral("Пользователю доступны только отмеченные ниже модели")
                                 : QStringLiteral("Сейчас действуют общие разрешения на подписки и роутеры");
  o.switchValue = _modelsRestricted;
  if (!_busy) o.onSwitch = [this](bool on) { setModelsRestricted(on); };
  auto* row = new AppRow(std::move(o), host);
  row->setObjectName(QStringLiteral("policy-models-restricted"));
  top->addWidget(new AppGroup({row}, QMargins(16, 12, 16, 0), false, 14, host));
}

void UserProfilePage::_buildModelsRest(QVBoxLayout* rest) {
  QWidget* host = _tabRest;
  const AppTokens& t = AppTokens::of(this);
  const auto grantRows = [&] {
    QList<QWidget*> rows;
    for (const Json& r : _resources) {
      const QString kind = textOf(r, "kind");
      if (kind == QLatin1String("provider") || kind == QLatin1String("router")) rows << _resourceRow(r);
    }
    if (!rows.isEmpty()) rest->addWidget(new AppGroup(rows, QMargins(16, 8, 16, 0), false, 14, host));
  };
  if (!_policySupported) {
    grantRows();
    return;
  }
  if (_modelsRestricted) {
    const int selected = _selectedValidModelCount();
    auto* all = parts::button(QStringLiteral("Выбрать все"),
                              _busy || _models.isEmpty() ? std::function<void()>() : [this] { selectAllModels(); },
                              AppButtonKind::secondary, AppButtonSize::sm, QStringLiteral("policy-models-all"), nullptr);
    auto* none = parts::button(QStringLiteral("Снять все"),
                               _busy || selected == 0 ? std::function<void()>() : [this] { clearModels(); },
                               AppButtonKind::text, AppButtonSize::sm, QStringLiteral("policy-models-none"), nullptr);
    auto* count = new KitLabel(QStringLiteral("Выбрано: ") + QString::number(selected) + QStringLiteral(" из ") +
                                   QString::number(_models.size()),
                               AppText::caption(), t.text3, 1);
    count->setObjectName(QStringLiteral("policy-models-count"));
    rest->addWidget(parts::padded(parts::wrapRow({all, none, count}, nullptr), QMargins(16, 10, 16, 0), host));
    if (selected == 0) {
      auto* warn = new WarnBox(QStringLiteral("Ни одной модели не отмечено — без выбранных моделей пользователь не "
                                              "увидит серверных и общих моделей (останутся только его личные ключи "
                                              "роутеров, если добавит)."),
                               host);
      warn->setObjectName(QStringLiteral("policy-models-empty-hint"));
      rest->addWidget(parts::padded(warn, QMargins(16, 10, 16, 0), host));
    }
    if (_models.isEmpty()) {
      rest->addWidget(appGroupFooter(QStringLiteral("Нет доступных моделей для выбора. Подключите подписки или роутеры "
                                                    "в «Моделях»."),
                                     host));
    } else {
      rest->addWidget(_noMatch);
      rest->addWidget(_modelList);
      _syncModelList();
    }
  } else {
    rest->addWidget(appGroupFooter(QStringLiteral("Включите переключатель выше, чтобы выбрать конкретные модели "
                                                  "галочками. Ниже управляются общие разрешения на все подписки "
                                                  "(включая ChatGPT и Claude) и роутеры — изменения действуют сразу:"),
                                   host));
    grantRows();
  }
  if (hasUnsavedPolicy()) {
    auto* save = parts::button(QStringLiteral("Сохранить модели"), _busy ? std::function<void()>() : [this] {
      auto s = savePolicy(QStringLiteral("Настройки моделей сохранены"));
      Q_UNUSED(s);
    }, AppButtonKind::primary, AppButtonSize::lg, QStringLiteral("save-policy-models"), host);
    rest->addWidget(parts::padded(save, QMargins(16, 12, 16, 0), host));
  } else {
    rest->addWidget(appGroupFooter(QStringLiteral("Новые модели, добавленные в ваши подписки и роутеры, появляются в "
                                                  "этом списке автоматически."),
                                   host));
  }
}

}  // namespace admin
