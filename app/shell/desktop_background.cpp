#include "shell/desktop_background.h"

#include <QPointer>

#include "core/failures.h"
#include "platform/method_channel.h"
#include "platform/prefs.h"

VELMORA_LOG_AREA("velmora.shell")

BackgroundPrefs BackgroundPrefs::load(const platform::Prefs& prefs) {
  BackgroundPrefs out;
  out.background = prefs.getBool(QString::fromLatin1(kBackgroundKey)).value_or(true);
  out.autostart = prefs.getBool(QString::fromLatin1(kAutostartKey)).value_or(true);
  return out;
}

void BackgroundPrefs::save(platform::Prefs& prefs) const {
  prefs.setBool(QString::fromLatin1(kBackgroundKey), background);
  prefs.setBool(QString::fromLatin1(kAutostartKey), autostart);
}

BackgroundPrefs BackgroundPrefs::copyWith(std::optional<bool> background,
                                          std::optional<bool> autostart) const {
  BackgroundPrefs out = *this;
  if (background) out.background = *background;
  if (autostart) out.autostart = *autostart;
  return out;
}

Json BackgroundPrefs::toNative() const {
  Json out = Json::object();
  out["background"] = background;
  out["autostart"] = autostart;
  return out;
}

DesktopBackground::DesktopBackground(Store prefs, QObject* parent) : QObject(parent), _store(std::move(prefs)) {}

QCoro::Task<> DesktopBackground::start() {
  if (!available() || _started) co_return;
  _started = true;
  _prefs = BackgroundPrefs::load(_store());
  QPointer<DesktopBackground> self(this);
  auto apply = _apply(_prefs);
  co_await std::move(apply);
  if (self) Q_EMIT changed();
}

QCoro::Task<> DesktopBackground::setPrefs(BackgroundPrefs prefs) {
  if (!available()) co_return;
  _prefs = prefs;
  Q_EMIT changed();
  prefs.save(_store());
  QPointer<DesktopBackground> self(this);
  auto apply = _apply(prefs);
  co_await std::move(apply);
  if (self) Q_EMIT changed();
}

QCoro::Task<> DesktopBackground::_apply(BackgroundPrefs prefs) {
  QPointer<DesktopBackground> self(this);
  bool refused = false;
  try {
    auto call = platform::MethodChannels::instance().call(
        QStringLiteral("kavri/background"), QStringLiteral("configure"), prefs.toNative());
    const Json answer = co_await std::move(call);
    const Json* done = jsonFind(answer, "autostart");
    refused = prefs.autostart && done && done->is_boolean() && !done->get<bool>();
  } catch (...) {
    logDropped(lcArea(), "configuring the background run");
    refused = false;
  }
  if (self) _autostartRefused = refused;
}

DesktopQuick& DesktopQuick::instance() {
  static auto* one = new DesktopQuick();
  return *one;
}
