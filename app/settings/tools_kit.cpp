#include "settings/tools_kit.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QHash>
#include <QPointer>
#include <QVBoxLayout>

#include "api/tools_api.h"
#include "api/tools_texts.h"
#include "settings_kit/tools_times.h"
#include "state/app_state.h"
#include "state/page_cache.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

std::optional<QString> runOn(const Json& server) { return mcpRunOn(server); }

// The rounded square behind a tile's icon.
class IconSquare : public QWidget {
 public:
  IconSquare(const QString& icon, QWidget* parent) : QWidget(parent) {
    setFixedSize(28, 28);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->addWidget(new LucideIcon(icon, 16, this));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTokens::of(this).fill);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

}  // namespace

std::optional<QString> mcpRunOn(const Json& server) {
  const QString on = jsonText(server, "run_on");
  if (on.isEmpty() || on == QLatin1String("server")) return std::nullopt;
  return on;
}

QString mcpWhere(const Json& server, const Json* machine) {
  if (!runOn(server)) return QStringLiteral("Сервер Velmora");
  const QString name = machine ? jsonText(*machine, "name") : QString();
  return name.isEmpty() ? QStringLiteral("ваша машина") : name;
}

QString mcpWhere(const Json& server, const AppState& state) {
  const auto on = runOn(server);
  return mcpWhere(server, on ? jsonRowWithId(state.machines(), *on) : nullptr);
}

QString mcpHow(const Json& server, const Json* machine) {
  if (jsonTrue(server, "shared")) return QStringLiteral("Общий доступ · настройки у владельца");
  const QString how = jsonText(server, "transport") == QLatin1String("stdio") ? QStringLiteral("stdio")
                                                                              : QStringLiteral("HTTP");
  return how + QStringLiteral(" · ") + mcpWhere(server, machine);
}

QString mcpHow(const Json& server, const AppState& state) {
  const auto on = runOn(server);
  return mcpHow(server, on ? jsonRowWithId(state.machines(), *on) : nullptr);
}

Tone mcpTone(McpStatus status) {
  switch (status) {
    case McpStatus::ok: return Tone::ok;
    case McpStatus::machineOffline:
    case McpStatus::timeout:
    case McpStatus::attention:
    case McpStatus::needsSignIn:
    case McpStatus::needsToken: return Tone::warn;
    case McpStatus::auth:
    case McpStatus::unreachable:
    case McpStatus::protocol: return Tone::danger;
    case McpStatus::unchecked:
    case McpStatus::off:
    case McpStatus::unsupported: return Tone::neutral;
  }
  return Tone::neutral;
}

bool mcpWaitsForSignIn(const Json& server) {
  const Json* oauth = jsonFind(server, "oauth");
  if (!oauth) return false;
  if (oauth->is_boolean()) return oauth->get<bool>();
  return oauth->is_object() && jsonTrue(*oauth, "needed") && !jsonTrue(*oauth, "signed_in");
}

McpStatus mcpState(const Json& server, const Json& machine) {
  const McpStatus status = ToolsApi::mcpStatus(server, machine);
  if (status == McpStatus::ok && !isoMoment(jsonText(server, "checked_at")).isValid()) return McpStatus::unchecked;
  const bool unsure = status == McpStatus::unchecked || status == McpStatus::auth;
  if (unsure && mcpWaitsForSignIn(server)) return McpStatus::needsSignIn;
  return status;
}

namespace {

McpStatus tileStatus(const Json& server, const MachinesFace& machines) {
  const std::optional<QString> on = mcpRunOn(server);
  return mcpState(server, on ? Json(machines.machineStatus(on).toStdString()) : Json());
}

QString tileSubtitle(const Json& server, const Json* machine) {
  QString sub = mcpHow(server, machine);
  const Json* tools = jsonIsMap(server, "tools") ? jsonFind(server, "tools") : nullptr;
  if (const qint64 total = tools ? jsonWhole(*tools, "total").value_or(0) : 0; total > 0)
    sub += QStringLiteral(" · ") + toolsWord(total);
  return sub;
}

}  // namespace

void McpTile::refresh(const Json& server, const MachinesFace& machines) {
  const std::optional<QString> on = mcpRunOn(server);
  const McpStatus status = tileStatus(server, machines);
  const QString sub = tileSubtitle(server, on ? machines.machine(*on) : nullptr);
  if (sub != _sub->text()) _sub->setText(sub);
  if (status == _status) return;
  _status = status;
  _pill->set(mcpStatusWords(status), mcpTone(status));
  const QString name = jsonText(server, "name");
  setSemanticLabel(name + (jsonTrue(server, "shared") ? QStringLiteral(", общий") : QString()) + QStringLiteral(", ") +
                   mcpStatusWords(_status));
}

McpTile::McpTile(const Json& server, const MachinesFace& machines, std::function<void()> onTap, QWidget* parent)
    : Pressable(parent) {
  const AppTokens& t = AppTokens::of(this);
  const QString name = jsonText(server, "name");
  const bool shared = jsonTrue(server, "shared");
  const std::optional<QString> on = runOn(server);
  const Json* machine = on ? machines.machine(*on) : nullptr;
  _status = tileStatus(server, machines);
  const QString sub = tileSubtitle(server, machine);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 8, 14, 8);
  row->setSpacing(12);
  row->addWidget(new IconSquare(ToolsApi::mcpIcon(name), this), 0, Qt::AlignVCenter);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  auto* title = new KitLabel(name, AppText::weight(AppText::body(), 500), t.text, 1, this);
  top->addWidget(title, 1);
  if (shared) top->addWidget(new StatusPill(QStringLiteral("Общий"), Tone::neutral, false, this), 0);
  col->addLayout(top);
  _sub = new KitLabel(sub, AppText::caption(), t.text3, 2, this);
  col->addWidget(_sub);
  row->addLayout(col, 1);
  // The pill sits in a box as wide as the widest status, so that a new
  // status lays out the box alone, not the whole list.
  auto* box = new QWidget(this);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(0, 0, 0, 0);
  boxRow->addStretch();
  _pill = new StatusPill(mcpStatusWords(_status), mcpTone(_status), true, box);
  boxRow->addWidget(_pill, 0, Qt::AlignVCenter);
  static const int widest = [] {
    int w = 0;
    for (McpStatus s : {McpStatus::machineOffline, McpStatus::auth, McpStatus::protocol, McpStatus::timeout})
      w = std::max(w, StatusPill(mcpStatusWords(s), Tone::neutral, true).sizeHint().width());
    return w;
  }();
  box->setFixedWidth(std::max(widest, _pill->sizeHint().width()));
  row->addWidget(box, 0, Qt::AlignVCenter);
  auto* chevron = new LucideIcon(QStringLiteral("chevron-right"), 18, this);
  chevron->setColor(t.text4);
  row->addWidget(chevron, 0, Qt::AlignVCenter);
  for (QWidget* w : findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
  setSemanticLabel(name + (shared ? QStringLiteral(", общий") : QString()) + QStringLiteral(", ") + mcpStatusWords(_status));
  setOnTap(std::move(onTap));
}

QString serviceIcon(const QString& name) {
  if (name == QLatin1String("building-2")) return QStringLiteral("mail");
  return lucideNames().contains(name) ? name : QStringLiteral("plug");
}

ToolsConfirm toolsConfirm() {
  return [](QWidget* context, QString title, QString message, QString action) {
    return AppDialog::confirm(context, message, action, title, QStringLiteral("Отмена"), true);
  };
}

QCoro::Task<> removeTool(QWidget* page, ToolsConfirm confirm, std::shared_ptr<Api> api, ToolRemoval removal) {
  QPointer<QWidget> self(page);
  auto ask = confirm(page, removal.title, removal.message, QStringLiteral("Удалить"));
  const bool yes = co_await std::move(ask);
  if (!self || !yes || !api) co_return;
  try {
    auto del = removal.call(api);
    co_await std::move(del);
    PageCache::forget(removal.cacheKey);
    if (!self) co_return;
    removal.deleted();
  } catch (const std::exception&) {
    if (!self) co_return;
    removal.failed(toolsError(std::current_exception()));
  }
}

}  // namespace settings
