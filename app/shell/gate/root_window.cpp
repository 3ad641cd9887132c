#include "shell/gate/root_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include "core/ru_plural.h"
#include "platform/async.h"
#include "platform/first_frame.h"
#include "shell/gate/gate.h"
#include "state/app_state.h"
#include "state/view_settings.h"
#include "ui/kit/badge.h"
#include "ui/kit/focus_keeper.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"

namespace {

// The program's icon (window, tray, notifications): the mark on its tinted
// tile, as the sign-in card shows it.
QIcon markIcon(const QColor& tint, const QColor& brand) {
  QIcon icon;
  for (const int size : {32, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    p.translate(size * 0.2, size * 0.2);
    MarkPainter(brand).paint(p, size * 0.6);
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

RootWindow::RootWindow(std::shared_ptr<const core::Wiring> wiring, QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("root"));
  setWindowTitle(QStringLiteral("Velmora"));
  // The icon's four sizes take a while to draw: they follow the first paint,
  // in the colours of the look before the app's theme.
  if (QApplication::windowIcon().isNull()) {
    const AppTokens& t = AppTokens::of(nullptr);
    platform::FirstFrame::after(qApp, [tint = t.accentTint, brand = t.brand] {
      if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(markIcon(tint, brand));
    });
  }
  _applyTheme();
  connect(&AppThemeMode::instance(), &AppThemeMode::changed, this, &RootWindow::_applyTheme);
  _gate = new Gate(GateServices::standard(std::move(wiring)), GateViews::standard(), this);
  _gate->setObjectName(QStringLiteral("rootView"));
  setCentralWidget(_gate);
  new KeyboardGuard(this);
  new FocusKeeper(this);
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

void RootWindow::closeEvent(QCloseEvent* event) {
  AppState* state = _gate->sessionState();
  // One more try now: the disk may take it, and a quit by signal does not wait.
  if (state) state->keepOutboxNow();
  const qsizetype unkept = state && !_quitAnyway ? state->outboxUnkeptCount() : 0;
  if (unkept == 0) {
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  if (!_asking) platform::outliving([&] { return _askBeforeQuit(unkept); });
}

QCoro::Task<> RootWindow::_askBeforeQuit(qsizetype unkept) {
  QPointer<RootWindow> self(this);
  _asking = true;
  const QString what =
      unkept == 1 ? QStringLiteral("Одно неотправленное сообщение не сохранено на диске: после выхода оно "
                                   "пропадёт. Освободите место — приложение сохранит его само.")
                  : ruCount(unkept, QStringLiteral("неотправленное сообщение"),
                            QStringLiteral("неотправленных сообщения"), QStringLiteral("неотправленных сообщений")) +
                        QLatin1Char(' ') +
                        ruPlural(unkept, QStringLiteral("не сохранено"), QStringLiteral("не сохранены"),
                                 QStringLiteral("не сохранены")) +
                        QStringLiteral(" на диске: после выхода они пропадут. Освободите место — "
                                       "приложение сохранит их само.");
  auto asking = AppDialog::confirm(this, what, QStringLiteral("Выйти"), QStringLiteral("Выйти из приложения?"),
                                   QStringLiteral("Остаться"), true);
  const bool quit = co_await std::move(asking);
  if (!self) co_return;
  _asking = false;
  if (!quit) co_return;
  _quitAnyway = true;
  close();
}
