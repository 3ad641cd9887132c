#include "platform/notifier.h"

#include <QLoggingCategory>

#include "platform/prefs.h"

namespace {

Q_LOGGING_CATEGORY(lcNotify, "velmora.notify")

std::shared_ptr<Notifier>& current() {
  static std::shared_ptr<Notifier> notifier;
  return notifier;
}

const QString kOn = QStringLiteral("kavri.notices.on");
const QString kDone = QStringLiteral("kavri.notices.done");
const QString kCard = QStringLiteral("kavri.notices.card");
const QString kReminder = QStringLiteral("kavri.notices.reminder");

}  // namespace

std::shared_ptr<Notifier> Notifier::instance() {
  auto& n = current();
  if (!n) n = std::make_shared<RecordingNotifier>();
  return n;
}

void Notifier::setInstance(std::shared_ptr<Notifier> notifier) { current() = std::move(notifier); }

QCoro::Task<bool> RecordingNotifier::show(QString title, QString body, qint64 id, bool quiet,
                                          std::optional<QString> threadId, NoticeExtras extras) {
  qCInfo(lcNotify).noquote() << "notice" << id << extras.kind << (quiet ? "quiet" : "sound")
                             << "chat" << threadId.value_or(QStringLiteral("-")) << "|" << title
                             << "|" << body;
  shown.append(ShownNotice{std::move(title), std::move(body), id, quiet, std::move(threadId),
                           std::move(extras)});
  co_return accept;
}

NoticePrefs NoticePrefs::from(const platform::Prefs& prefs) {
  NoticePrefs p;
  p.on = prefs.getBool(kOn).value_or(true);
  p.done = prefs.getBool(kDone).value_or(true);
  p.card = prefs.getBool(kCard).value_or(true);
  p.reminder = prefs.getBool(kReminder).value_or(true);
  return p;
}

void NoticePrefs::save(platform::Prefs& prefs) const {
  prefs.setBool(kOn, on);
  prefs.setBool(kDone, done);
  prefs.setBool(kCard, card);
  prefs.setBool(kReminder, reminder);
}
