#include "machines/mac_section.h"

#include <QFileDialog>
#include <QSysInfo>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api.h"
#include "core/failures.h"
#include "core/wiring.h"
#include "machines/device_bridge.h"
#include "platform/file_dialogs.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/kit/kit_parts.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.machines")

namespace machines {

namespace {

constexpr auto kReloadAfter = std::chrono::milliseconds(1000);

QCoro::Task<std::optional<QString>> systemPicker(QWidget* context) {
  const QString dir = QFileDialog::getExistingDirectory(context, QStringLiteral("Папка для агента"),
                                                        platform::dialogFolder(platform::DialogUse::open));
  if (dir.isEmpty()) co_return std::nullopt;
  co_return dir;
}

}  // namespace

QString deviceName(const QString& hostName) {
  QString name = hostName;
  name.remove(QStringLiteral(".local"), Qt::CaseSensitive);
  return name;
}

MacSection::MacSection(MachinesFace state, DeviceBridge* bridge, QWidget* parent)
    : QWidget(parent), _state(state), _bridge(bridge) {
  setObjectName(QStringLiteral("this-mac"));
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(new KitLabel(
      QStringLiteral("Подключите папку — и агент сможет работать с вашими файлами: читать документы, искать в "
                     "проектах, править код и запускать команды. Читает сам, всё остальное — после вашего «да». "
                     "Папки общие для всех чатов и проектов; новые файлы агент кладёт в подпапку Velmora/<проект> "
                     "внутри папки."),
      text.caption, t.text3, 0, this));
  if (const auto* blocks = core::findFace<MacBlocks>(_state.wiring().get()); blocks && blocks->desktopSettings) {
    if (QWidget* block = blocks->desktopSettings()) column->addWidget(block);
  }

  QPointer<MacSection> self(this);
  auto run = [self](QCoro::Task<> (MacSection::*what)()) {
    return [self, what] {
      if (self) platform::outliving([&] { return (self.data()->*what)(); });
    };
  };

  _empty = new QWidget(this);
  _empty->setObjectName(QStringLiteral("mac-empty"));
  auto* empty = new QVBoxLayout(_empty);
  empty->setAlignment(Qt::AlignHCenter);
  empty->addWidget(new KitLabel(QStringLiteral("Компьютер не подключён"), text.title, t.text, 0, _empty));
  empty->addWidget(new KitLabel(QStringLiteral("Подключите, чтобы агент мог работать с выбранными вами папками."),
                                text.caption, t.text3, 0, _empty));
  auto* connectButton = new AppButton(QStringLiteral("Подключить этот компьютер"), run(&MacSection::connectComputer),
                                      AppButtonKind::primary, AppButtonSize::sm, _empty);
  connectButton->setObjectName(QStringLiteral("mac-connect"));
  empty->addWidget(connectButton, 0, Qt::AlignLeft);
  column->addWidget(_empty);

  _linked = new QWidget(this);
  auto* linked = new QVBoxLayout(_linked);
  linked->setContentsMargins(0, 0, 0, 0);
  linked->setSpacing(10);
  auto* stateRow = new QHBoxLayout;
  _dot = new KitDot(QColor(), _linked);
  _status = new KitLabel(QString(), text.label, t.text, 1, _linked);
  _status->setObjectName(QStringLiteral("mac-state"));
  auto* forgetButton = new AppButton(QStringLiteral("Отключить этот компьютер"),
                                     run(&MacSection::disconnectComputer), AppButtonKind::link, AppButtonSize::sm,
                                     _linked);
  forgetButton->setObjectName(QStringLiteral("mac-forget"));
  stateRow->addWidget(_dot);
  stateRow->addWidget(_status, 1);
  stateRow->addWidget(forgetButton);
  linked->addLayout(stateRow);
  _folders = new QWidget(_linked);
  _folderRows = new QVBoxLayout(_folders);
  _folderRows->setContentsMargins(0, 0, 0, 0);
  linked->addWidget(_folders);
  auto* addButton = new AppButton(QStringLiteral("+ Добавить папку"), run(&MacSection::addFolder),
                                  AppButtonKind::link, AppButtonSize::sm, _linked);
  addButton->setObjectName(QStringLiteral("mac-add-folder"));
  linked->addWidget(addButton, 0, Qt::AlignLeft);
  linked->addWidget(new KitLabel(QStringLiteral("Связка ключей, ~/.ssh, браузеры, почта и сообщения не отдаются никогда."),
                                 text.caption, t.text4, 0, _linked));
  column->addWidget(_linked);
  column->addStretch(1);

  // Queued: the link also changes while the session closes under a window being torn down,
  // and a section gone by then is simply not refreshed.
  if (_bridge) connect(_bridge, &DeviceBridge::changed, this, &MacSection::_refresh, Qt::QueuedConnection);
  _refresh();
  _tasks.start([&] { return _load(); });
}

QString MacSection::stateText() const {
  if (!_bridge) return {};
  if (_bridge->connected()) return QStringLiteral("В сети");
  if (_bridge->errorText()) return *_bridge->errorText();
  return QStringLiteral("Подключается…");
}

void MacSection::_refresh() {
  const bool registered = _bridge && _bridge->deviceToken();
  _empty->setVisible(!registered);
  _linked->setVisible(registered);
  if (!_bridge) return;
  const AppTokens& t = AppTokens::of(this);
  static_cast<KitDot*>(_dot)->setColor(_bridge->connected() ? t.green : t.text4);
  _dot->update();
  _status->setText(stateText());
  // Rows are rebuilt: they hold no focus or input of their own.
  while (QLayoutItem* item = _folderRows->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  QList<QWidget*> rows;
  QPointer<MacSection> self(this);
  for (const auto& [alias, path] : _bridge->folders()) {
    auto* trailing = new QWidget;
    auto* line = new QHBoxLayout(trailing);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new KitLabel(QStringLiteral("во всех чатах и проектах"), AppText::desktop().caption, t.text3, 1));
    const QString a = alias;
    auto* remove = new AppButton(
        QStringLiteral("Убрать"), [self, a] { if (self) platform::outliving([&] { return self->removeFolder(a); }); },
        AppButtonKind::text, AppButtonSize::sm);
    remove->setObjectName(QStringLiteral("mac-remove-") + alias);
    line->addWidget(remove);
    AppRow::Options o;
    o.title = alias;
    o.subtitle = path;
    o.trailing = trailing;
    rows << new AppRow(o);
  }
  _folders->setVisible(!rows.isEmpty());
  if (!rows.isEmpty()) _folderRows->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0)));
}

QCoro::Task<> MacSection::_load() {
  // The device list stays warm for the settings; its answer is not shown here.
  if (!_state || !_state.api()) co_return;
  std::shared_ptr<Api> api = _state.api();
  try {
    co_await api->call(QStringLiteral("GET"), QStringLiteral("/v1/devices"));
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "device list not loaded:" << e.what();
  }
}

QCoro::Task<> MacSection::_reloadSoon() {
  auto latch = std::make_shared<platform::Latch>();
  auto alive = std::make_shared<bool>(true);
  QTimer::singleShot(kReloadAfter, this, [latch] { latch->set(); });
  // A section closed before the reload lets the wait go at once.
  connect(this, &QObject::destroyed, [latch, alive] {
    *alive = false;
    latch->set();
  });
  co_await latch->wait();
  if (*alive) co_await _load();
}

QCoro::Task<> MacSection::connectComputer() {
  QPointer<MacSection> self(this);
  if (!_bridge) co_return;
  QPointer<DeviceBridge> bridge = _bridge;
  try {
    co_await bridge->registerDevice(deviceName(QSysInfo::machineHostName()));
  } catch (const std::exception& e) {
    if (self && self->_state) self->_state.say(QStringLiteral("Не подключено. ") + QString::fromUtf8(e.what()), FailureKind::other);
  }
  if (self) co_await self->_load();
}

QCoro::Task<> MacSection::disconnectComputer() {
  QPointer<MacSection> self(this);
  if (!_bridge) co_return;
  QPointer<DeviceBridge> bridge = _bridge;
  co_await bridge->forget();
  if (self) co_await self->_load();
}

QCoro::Task<> MacSection::addFolder() {
  QPointer<MacSection> self(this);
  PickFolder pick = pickFolder ? pickFolder : PickFolder(systemPicker);
  const auto picked = co_await pick(this);
  if (!picked || !self || !self->_bridge) co_return;
  QPointer<DeviceBridge> bridge = self->_bridge;
  try {
    co_await bridge->addFolder(*picked);
  } catch (const Refused&) {
    // The folder is not shared: the notice says so.
    if (self && self->_state) self->_state.say(neverSharedNotice(), FailureKind::other);
  } catch (const std::exception& e) {
    if (self && self->_state)
      self->_state.say(QStringLiteral("Папка не добавлена. ") + QString::fromUtf8(e.what()), FailureKind::other);
  }
  if (self) co_await self->_reloadSoon();
}

QCoro::Task<> MacSection::removeFolder(QString alias) {
  QPointer<MacSection> self(this);
  if (!_bridge) co_return;
  QPointer<DeviceBridge> bridge = _bridge;
  try {
    co_await bridge->removeFolder(alias);
  } catch (const std::exception& e) {
    if (self && self->_state) self->_state.say(QString::fromUtf8(e.what()), FailureKind::other);
  }
  if (self) co_await self->_reloadSoon();
}

bool openThisComputer(QWidget* context, MachinesFace state, Bridge* bridge) {
  auto* device = dynamic_cast<DeviceBridge*>(bridge);
  if (!device || !context) return false;
  QPointer<DeviceBridge> d(device);
  MachinesFace s = state;
  AppModalBuilder build = [d, s](AppModalHost* host) -> QWidget* {
    auto* done = new AppButton(QStringLiteral("Готово"), [host] { host->close(true); }, AppButtonKind::text);
    AppDialog::Options o;
    o.title = QStringLiteral("Этот компьютер");
    o.content = new MacSection(s, d);
    o.actions = {done};
    o.width = 560;
    return new AppDialog(std::move(o), host);
  };
  platform::outlivingCall([](QWidget* context, AppModalBuilder build) -> QCoro::Task<> {
    auto shown = showAppDialog<bool>(context, std::move(build));
    co_await std::move(shown);
  }, context, std::move(build));
  return true;
}

}  // namespace machines
