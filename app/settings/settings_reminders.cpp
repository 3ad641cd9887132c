#include "settings/settings_reminders.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/failure_kind.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "settings/section_helpers.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

const QString kReminders = QStringLiteral("/v1/reminders");

}  // namespace

bool openInBrowser(const QString& url) { return openUrl(url); }

QCoro::Task<bool> askSure(QWidget* context, QString title, QString message, QString action) {
  auto c = AppDialog::confirm(context, message, action, title, QStringLiteral("Отмена"), true);
  co_return co_await std::move(c);
}

QString reminderSubtitle(const Json& r) {
  QStringList parts;
  const QString when = lib::textOf(r, "when");
  if (!when.isEmpty()) parts << when;
  const QString chat = lib::textOf(r, "thread_title");
  if (!chat.isEmpty()) parts << QStringLiteral("чат «") + chat + QStringLiteral("»");
  return parts.join(QStringLiteral(" · "));
}

RemindersPage::RemindersPage(AppState* state, QWidget* parent, QWidget* notifications)
    : QWidget(parent), _session(state) {
  setObjectName(QStringLiteral("settings-notifications"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  _box = new QVBoxLayout;
  // Its section leaves the scrolling to the page: the whole column scrolls.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("settings-scroll-notifications"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* column = new QWidget;
  column->setAutoFillBackground(false);
  _column = column;
  auto* c = new QVBoxLayout(column);
  c->setContentsMargins(0, 0, 0, 24);
  c->setSpacing(0);
  QWidget* head = lib::leadLine(
      this, QStringLiteral("Когда и куда приходят ответы агента, карточки и напоминания."));
  head->setContentsMargins(16, 0, 16, 16);
  c->addWidget(head);
  if (notifications) c->addWidget(notifications);
  _box->setContentsMargins(16, 0, 16, 0);
  c->addLayout(_box);
  c->addStretch();
  lib::fitGroups(column);  // the column follows the window's width
  scroll->setWidget(column);
  v->addWidget(scroll);
  if (auto cached = PageCache::peek(_session.api().get(), kReminders);
      cached && cached->is_array()) {
    QList<Json> list;
    for (const Json& r : *cached) list << r;
    _reminders = list;
  }
  _rebuild();
  reload();
}

void RemindersPage::reload() {
  _work = _tasks.startCompletion([this] { return _load(); });
}

QCoro::Task<> RemindersPage::_load() {
  QPointer<RemindersPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  std::optional<QString> failed;
  try {
    auto get = PageCache::get(api.get(), kReminders);
    const Json list = co_await std::move(get);
    if (!self) co_return;
    if (!list.is_array()) throw std::runtime_error("reminders that are no list");
    QList<Json> got;
    for (const Json& r : list)
      if (r.is_object()) got << r;
    _reminders = got;
  } catch (const std::exception& e) {
    if (!self) co_return;
    if (!_reminders) failed = humanError(e);
  }
  _error =
      failed ? std::optional<QString>(failureLine(FailureKind::loadFailed, *failed)) : std::nullopt;
  _rebuild();
}

void RemindersPage::setSureAsk(SureAsk ask) { _sure = std::move(ask); }

void RemindersPage::_say(const QString& text) { _session.say(text, FailureKind::other); }

QCoro::Task<> RemindersPage::cancel(Json reminder) {
  QPointer<RemindersPage> self(this);
  auto ask =
      _sure(this, QStringLiteral("Отменить напоминание?"),
            QStringLiteral("«") + lib::textOf(reminder, "text") + QStringLiteral("» не придёт."),
            QStringLiteral("Отменить"));
  const bool yes = co_await std::move(ask);
  if (!yes || !self) co_return;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto del = api->call(QStringLiteral("DELETE"),
                         kReminders + QLatin1Char('/') + pathSegment(lib::textOf(reminder, "id")));
    co_await std::move(del);
  } catch (const std::exception& e) {
    if (self) _say(QStringLiteral("Не получилось отменить. ") + humanError(e));
  }
  if (!self) co_return;
  auto again = _load();
  co_await std::move(again);
}

void RemindersPage::_rebuild() {
  lib::clearBox(_box);
  const AppTokens& tk = AppTokens::of(this);
  _box->addSpacing(24);
  auto* title = new KitLabel(QStringLiteral("Напоминания"), AppText::caption(), tk.text3, 1);
  title->setHeading(true);
  _box->addWidget(title);
  _box->addSpacing(6);
  _box->addWidget(lib::captionLine(
      this, QStringLiteral("Попросите в любом чате: «напомни завтра в 10 позвонить», «напомни, "
                           "когда CI закончит ветку». Сработав, напоминание приходит в тот "
                           "чат, в Telegram.")));
  _box->addSpacing(10);
  if (_error) {
    auto* err = lib::captionLine(this, *_error, tk.red);
    err->setObjectName(QStringLiteral("reminders-error"));
    _box->addWidget(err);
  }
  if (!_reminders && !_error) _box->addWidget(new LinearProgress);
  if (_reminders && _reminders->isEmpty())
    _box->addWidget(lib::captionLine(this, QStringLiteral("Ждущих напоминаний нет.")));
  if (_reminders && !_reminders->isEmpty()) {
    QList<QWidget*> rows;
    for (const Json& r : *_reminders) {
      auto* trash = new AppIconButton(
          QStringLiteral("trash-2"), [this, r] { platform::outliving([&] { return cancel(r); }); },
          QStringLiteral("Отменить"));
      trash->setObjectName(QStringLiteral("reminder-cancel"));
      rows << lib::keyedRow(QStringLiteral("reminder-") + lib::textOf(r, "id"),
                            lib::textOf(r, "text"), reminderSubtitle(r), {trash});
    }
    _box->addWidget(new AppGroup(rows, QMargins()));
  }
  lib::fitGroups(_column);
}

}  // namespace settings
