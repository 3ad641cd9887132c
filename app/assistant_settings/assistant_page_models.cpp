// The page's model sections: "Модели" and "Фоновые задачи помощника", each
// row choosing through the model picker sheet, and the way to the service
// models page.

#include <QVBoxLayout>

#include "assistant_settings/assistant_models.h"
#include "assistant_settings/assistant_page.h"
#include "assistant_settings/assistant_routes.h"
#include "assistant_settings/assistant_tools.h"
#include "assistant_settings/model_pick_sheet.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "state/assistant_hub.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant_settings {

namespace {

AppGroup* rowsGroup(QList<QWidget*> rows) {
  auto* g = new AppGroup(std::move(rows), QMargins(0, 0, 0, 0));
  g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return g;
}

}  // namespace

QWidget* AssistantPage::_models(const AssistantInfo& info) {
  const Json models = _session.models ? _session.models() : Json::array();
  const std::vector<ModelRowSpec> specs = modelRows(info, models);
  Json parts = Json::array();
  for (const ModelRowSpec& r : specs)
    parts.push_back({r.key.toStdString(), r.title.toStdString(), r.subtitle.toStdString(), r.value.toStdString()});
  return _block(QStringLiteral("assistant-models"), QString::fromStdString(parts.dump()), [this, specs] {
    QPointer<AssistantPage> self(this);
    auto* box = new QWidget(this);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    QList<QWidget*> first, second;
    for (const ModelRowSpec& r : specs) {
      AppRow::Options o;
      o.title = r.title;
      o.subtitle = r.subtitle;
      o.maxLines = 3;
      o.value = r.value;
      // Chains are long: the value may take a good part of the row.
      o.valueShare = 0.4;
      o.chevron = true;
      const QString key = r.key;
      o.onTap = [self, key] {
        if (self) self->_pick([key](QPointer<AssistantPage> page) { return _chooseModel(page, key); });
      };
      auto* row = new AppRow(std::move(o));
      row->setObjectName(QStringLiteral("assistant-model-") + r.key);
      (r.background ? second : first) << row;
    }
    AppRow::Options all;
    all.title = QStringLiteral("Все служебные модели Velmora");
    all.subtitle = QStringLiteral("Настройка всех фоновых задач и цепочек резерва");
    all.chevron = true;
    if (_session.servicePage)
      all.onTap = [self] {
        if (self) settings::PageStack::over(self->window())->push(self->_session.servicePage());
      };
    auto* allRow = new AppRow(std::move(all));
    allRow->setObjectName(QStringLiteral("assistant-service-models"));
    second << allRow;
    col->addWidget(appSectionTitle(QStringLiteral("Модели"), box));
    col->addWidget(rowsGroup(first));
    col->addWidget(appSectionTitle(QStringLiteral("Фоновые задачи помощника"), box));
    col->addWidget(rowsGroup(second));
    return box;
  });
}

QWidget* AssistantPage::_tools(const AssistantInfo& info) {
  const std::optional<QString> chat = info.state.threadId();
  QWidget* block = _block(QStringLiteral("assistant-tools-block"), QString(), [this, chat] {
    AssistantTools::Session ts;
    ts.api = _session.api;
    ts.say = _session.say;
    return new AssistantTools(std::move(ts), chat, this);
  });
  // Kept across builds; a new chat of the assistant loads again.
  if (auto* tools = qobject_cast<AssistantTools*>(block)) tools->setChatId(chat);
  return block;
}

QWidget* AssistantPage::_routes() {
  return _block(QStringLiteral("assistant-routes-block"), QString(), [this] {
    AssistantRoutes::Session rs;
    rs.api = _session.api;
    rs.now = [clock = _clock] { return clock->now(); };
    return new AssistantRoutes(std::move(rs), this);
  });
}

QCoro::Task<> AssistantPage::_chooseModel(QPointer<AssistantPage> self, QString key) {
  if (!self || !self->_hub() || !self->_hub()->info()) co_return;
  const Json models = self->_session.models ? self->_session.models() : Json::array();
  ModelSheetArgs args;
  bool found = false;
  for (ModelRowSpec& r : modelRows(*self->_hub()->info(), models))
    if (r.key == key) {
      args = std::move(r.sheet);
      found = true;
    }
  if (!found) co_return;
  auto asked = pickModelSheet(self, args);
  const auto picked = co_await std::move(asked);
  if (!self || !picked || !picked->changed) co_return;
  self->put(Json{{key.toStdString(), picked->value ? jsonValue(*picked->value) : Json()}});
}

}  // namespace assistant_settings
