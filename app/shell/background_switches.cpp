#include "shell/background_switches.h"

#include <QPainter>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <cmath>

#include "platform/async.h"
#include "shell/desktop_background.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_paint.h"

namespace {

const QString kBackgroundTitle = QStringLiteral("Работать в фоне");
const QString kBackgroundSubtitle =
    QStringLiteral("Закрытие окна прячет Velmora в трей, уведомления продолжают приходить");
// With no tray nothing could bring a hidden window back: closing it quits.
const QString kBackgroundNoTray =
    QStringLiteral("Закрытие окна завершает Velmora: на этом рабочем столе нет трея");
const QString kAutostartTitle = QStringLiteral("Запускать при входе в систему");
const QString kAutostartRefused = QStringLiteral("Система не дала добавить автозапуск");
const QString kAutostartSubtitle =
    QStringLiteral("Запускается свёрнутым в трей, чтобы уведомления приходили сразу");
const QString kAutostartNoTray = QStringLiteral("Запускается с открытым окном, чтобы уведомления приходили сразу");

}  // namespace

// A row's subtitle that can change without rebuilding its row; drawn in the
// row's subtitle style and colour.
class RowSubtitle : public QWidget {
 public:
  explicit RowSubtitle(QString text) : _text(std::move(text)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  const QString& text() const { return _text; }
  void setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    updateGeometry();
    if (parentWidget()) {
      parentWidget()->updateGeometry();
      // The row lays out its parts on resize; a new height needs a new layout.
      QResizeEvent again(parentWidget()->size(), parentWidget()->size());
      QCoreApplication::sendEvent(parentWidget(), &again);
      parentWidget()->update();
    }
    update();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return int(std::ceil(layText(_text, _style().subtitleText, width, 2).size.height()));
  }
  QSize sizeHint() const override { return QSize(200, heightForWidth(200)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const AppRowStyle st = _style();
    drawText(p, layText(_text, st.subtitleText, width(), 2), QRectF(rect()), Qt::AlignLeft,
             st.subtitle);
  }

 private:
  AppRowStyle _style() const { return AppRowStyle::of(this, false, false); }
  QString _text;
};

BackgroundSwitches::BackgroundSwitches(DesktopBackground& background, QWidget* parent,
                                       std::function<bool()> trayShown)
    : QWidget(parent), _bg(&background), _trayShown(std::move(trayShown)) {
  if (!_trayShown) _trayShown = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!background.available()) {
    hide();
    return;
  }
  const BackgroundPrefs prefs = background.prefs();
  // Each toggle reads the current prefs: the rows outlive many changes.
  const auto toggleBackground = [this](bool on) {
    if (_bg)
      platform::outliving([&] { return _bg->setPrefs(_bg->prefs().copyWith(on, std::nullopt)); });
  };
  const auto toggleAutostart = [this](bool on) {
    if (_bg)
      platform::outliving([&] { return _bg->setPrefs(_bg->prefs().copyWith(std::nullopt, on)); });
  };
  _backgroundRow = new AppRow({.title = kBackgroundTitle,
                               .icon = QStringLiteral("bell"),
                               .onTap =
                                   [this, toggleBackground] {
                                     if (_bg) toggleBackground(!_bg->prefs().background);
                                   },
                               .switchValue = prefs.background,
                               .onSwitch = toggleBackground,
                               .below = _backgroundText = new RowSubtitle(kBackgroundSubtitle)});
  _autostartText = new RowSubtitle(kAutostartSubtitle);
  _autostartRow = new AppRow({.title = kAutostartTitle,
                              .icon = QStringLiteral("power"),
                              .onTap =
                                  [this, toggleAutostart] {
                                    if (_bg) toggleAutostart(!_bg->prefs().autostart);
                                  },
                              .switchValue = prefs.autostart,
                              .onSwitch = toggleAutostart,
                              .below = _autostartText});
  _backgroundRow->setObjectName(QStringLiteral("background-switch"));
  _autostartRow->setObjectName(QStringLiteral("autostart-switch"));
  layout->addWidget(new AppGroup({_backgroundRow, _autostartRow}));
  connect(&background, &DesktopBackground::changed, this, &BackgroundSwitches::_refresh);
  _refresh();
}

QString BackgroundSwitches::backgroundSubtitle() const {
  return _backgroundText ? _backgroundText->text() : QString();
}

QString BackgroundSwitches::autostartSubtitle() const {
  return _autostartText ? _autostartText->text() : QString();
}

void BackgroundSwitches::_refresh() {
  if (!_bg || !_backgroundRow) return;
  const BackgroundPrefs& prefs = _bg->prefs();
  // In place: a focused row keeps its focus.
  _backgroundRow->rowSwitch()->setValue(prefs.background);
  _backgroundRow->setToggled(prefs.background);
  _autostartRow->rowSwitch()->setValue(prefs.autostart);
  _autostartRow->setToggled(prefs.autostart);
  const bool tray = _trayShown();
  _backgroundText->setText(tray ? kBackgroundSubtitle : kBackgroundNoTray);
  _autostartText->setText(_bg->autostartRefused() ? kAutostartRefused : tray ? kAutostartSubtitle : kAutostartNoTray);
}
