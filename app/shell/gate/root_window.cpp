#include "shell/gate/root_window.h"

#include <QTimer>

#include "shell/gate/gate.h"
#include "state/view_settings.h"
#include "ui/kit/keyboard.h"
#include "ui/theme/app_theme.h"

RootWindow::RootWindow(std::shared_ptr<const core::Wiring> wiring, QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("root"));
  setWindowTitle(QStringLiteral("Velmora"));
  _applyTheme();
  connect(&AppThemeMode::instance(), &AppThemeMode::changed, this, &RootWindow::_applyTheme);
  _gate = new Gate(GateServices::standard(std::move(wiring)), GateViews::standard(), this);
  _gate->setObjectName(QStringLiteral("rootView"));
  setCentralWidget(_gate);
  new KeyboardGuard(this);
  closeOnQuitKey(this);
}

void RootWindow::showWhenReady(std::function<void()> show) {
  if (!show) show = [this] { this->show(); };
  _gate->begin();
  if (_gate->showing() != QLatin1String("busy")) {
    show();
    return;
  }
  auto* waiting = new QObject(this);
  const auto showNow = [this, waiting, show] {
    delete waiting;
    if (!isVisible()) show();
  };
  connect(_gate, &Gate::viewChanged, waiting, [showNow](const QString& kind) {
    if (kind != QLatin1String("busy")) showNow();
  });
  QTimer::singleShot(kBusyShowsAfterMs, waiting, showNow);
}

void RootWindow::_applyTheme() {
  AppTheme::install(kavriTheme(AppThemeMode::instance().dark() ? Brightness::dark : Brightness::light));
}
