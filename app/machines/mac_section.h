#pragma once

// The settings section "Этот компьютер": connects or disconnects this
// computer as a device of the server and manages the folders it shares.
// It shows the device link's state as it stands and redraws on each change.

#include <QPointer>
#include <QWidget>
#include <QCoroTask>
#include <functional>
#include <optional>
#include "platform/task_set.h"
#include "state/machines_face.h"

class AppButton;
class Bridge;
class KitLabel;
class QVBoxLayout;

namespace machines {

class DeviceBridge;

// What the section shows of the layers above it, reached through the
// session's wiring; not wired (this layer's tests): left out.
struct MacBlocks {
  static constexpr const char* kName = "machines.mac";
  // The desktop settings block shown under the heading.
  std::function<QWidget*()> desktopSettings;

  template <class V>
  void slots(V&& v) const {
    v("desktopSettings", desktopSettings);
  }
};

// The host name as this computer registers: every ".local" removed.
QString deviceName(const QString& hostName);

class MacSection : public QWidget {
  Q_OBJECT
 public:
  // The folder picker; none when cancelled.
  using PickFolder = std::function<QCoro::Task<std::optional<QString>>(QWidget* context)>;

  MacSection(MachinesFace state, DeviceBridge* bridge, QWidget* parent = nullptr);

  // The system folder picker unless set.
  PickFolder pickFolder;

  QString stateText() const;
  QCoro::Task<> connectComputer();
  QCoro::Task<> disconnectComputer();
  QCoro::Task<> addFolder();
  QCoro::Task<> removeFolder(QString alias);

  static QString neverSharedNotice() {
    return QStringLiteral(
        "Эту папку Velmora не открывает никогда: в ней системные или личные данные (ключи, почта, браузеры). "
        "Выберите другую");
  }

 private:
  void _refresh();
  QCoro::Task<> _load();
  QCoro::Task<> _reloadSoon();

  MachinesFace _state;
  QPointer<DeviceBridge> _bridge;
  QWidget* _empty = nullptr;
  QWidget* _linked = nullptr;
  QWidget* _dot = nullptr;
  KitLabel* _status = nullptr;
  QWidget* _folders = nullptr;
  QVBoxLayout* _folderRows = nullptr;
  platform::TaskSet _tasks;  // its status load; it is aborted with the section
};

// Shows the section in a dialog; false when bridge is not this computer's link.
bool openThisComputer(QWidget* context, MachinesFace state, Bridge* bridge);

}  // namespace machines
