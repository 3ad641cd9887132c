#include "sharing/share_link.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "files/file_source.h"
#include "platform/async.h"
#include "state/files_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.sharing")

namespace sharing {

namespace {

// A rounded, faintly filled frame around its content.
class Frame : public QWidget {
 public:
  explicit Frame(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.divider, 1));
    p.setBrush(t.fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

QWidget* linkNote(QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* frame = new Frame(parent);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  auto* icon = new LucideIcon(QStringLiteral("link"), 16, frame);
  icon->setColor(t.accent);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(new KitLabel(QStringLiteral("Ссылка на копию чата на этот момент. Новые сообщения в неё не попадут."),
                              AppText::caption(), t.text2, 0, frame),
                 1);
  return frame;
}

}  // namespace

QString shareDate(const QDateTime& when) { return when.toLocalTime().toString(QStringLiteral("dd.MM.yyyy")); }

ShareLinkPanel::ShareLinkPanel(RichApi& rich, QString chatId, Notice notice, QWidget* parent)
    : QWidget(parent), _rich(&rich), _chatId(std::move(chatId)), _notice(std::move(notice)) {
  setObjectName(QStringLiteral("share-link-panel"));
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(linkNote(this));

  _spinner = new CircleSpinner(20, 2, this);
  column->addWidget(_spinner, 0, Qt::AlignHCenter);

  _addressRow = new QWidget(this);
  auto* addrColumn = new QVBoxLayout(_addressRow);
  addrColumn->setContentsMargins(0, 0, 0, 0);
  addrColumn->setSpacing(6);
  auto* addrLine = new QHBoxLayout;
  addrLine->setSpacing(8);
  _address = new AppTextField({.mono = true}, _addressRow);
  _address->setObjectName(QStringLiteral("share-address"));
  addrLine->addWidget(_address, 1);
  auto* copyButton = new AppButton(QStringLiteral("Копировать"), [this] { copy(); }, AppButtonKind::tonal,
                                   AppButtonSize::md, _addressRow);
  copyButton->setIcon(QStringLiteral("copy"));
  copyButton->setObjectName(QStringLiteral("share-copy"));
  addrLine->addWidget(copyButton);
  addrColumn->addLayout(addrLine);
  _lifetime = new KitLabel(QString(), AppText::caption(), t.text2, 0, _addressRow);
  _lifetime->setObjectName(QStringLiteral("share-lifetime"));
  addrColumn->addWidget(_lifetime);
  column->addWidget(_addressRow);

  _earlier = new KitLabel(QString(), AppText::caption(), t.text2, 0, this);
  _earlier->setObjectName(QStringLiteral("share-earlier"));
  column->addWidget(_earlier);

  _choice = new QWidget(this);
  auto* choice = new QVBoxLayout(_choice);
  choice->setContentsMargins(0, 0, 0, 0);
  choice->setSpacing(6);
  choice->addWidget(new KitLabel(QStringLiteral("Срок действия"), AppText::label(), t.text2, 1, _choice));
  _segments = new AppSegmented({{7, QStringLiteral("7 дней")}, {30, QStringLiteral("30 дней")},
                                {0, QStringLiteral("Бессрочно")}},
                               7, [this](const QVariant& v) {
                                 const int d = v.toInt();
                                 setDays(d > 0 ? std::optional<int>(d) : std::nullopt);
                               },
                               _choice);
  _segments->setObjectName(QStringLiteral("share-days"));
  choice->addWidget(_segments, 0, Qt::AlignLeft);
  column->addWidget(_choice);

  _errorLabel = new KitLabel(QString(), AppText::caption(), t.red, 0, this);
  _errorLabel->setObjectName(QStringLiteral("share-error"));
  column->addWidget(_errorLabel);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  _revoke = new AppButton(QStringLiteral("Отозвать"), [this] { platform::outliving([&] { return revoke(); }); }, AppButtonKind::danger,
                          AppButtonSize::md, this);
  _revoke->setIcon(QStringLiteral("link-2-off"));
  _revoke->setObjectName(QStringLiteral("share-revoke"));
  buttons->addWidget(_revoke);
  _create = new AppButton(QStringLiteral("Создать ссылку"), [this] { platform::outliving([&] { return create(); }); },
                          AppButtonKind::primary, AppButtonSize::md, this);
  _create->setIcon(QStringLiteral("link"));
  _create->setObjectName(QStringLiteral("share-create"));
  buttons->addWidget(_create);
  column->addLayout(buttons);
  _refresh();
}

void ShareLinkPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_started) return;
  _started = true;
  _tasks.start([this] { return load(); });
}

void ShareLinkPanel::setDays(std::optional<int> days) {
  _days = days;
  _segments->setValue(days.value_or(0));
}

QCoro::Task<> ShareLinkPanel::load() {
  _started = true;
  QPointer<ShareLinkPanel> self(this);
  std::optional<ThreadShare> got;
  try {
    auto read = _rich->shareGet(_chatId);
    got = co_await std::move(read);
  } catch (...) {
    logDropped(lcArea(), "reading the public link");
  }
  if (!self) co_return;
  _share = std::move(got);
  _loading = false;
  _refresh();
}

QCoro::Task<> ShareLinkPanel::create() {
  if (_busy || _loading) co_return;
  QPointer<ShareLinkPanel> self(this);
  _busy = true;
  _error.reset();
  _refresh();
  try {
    auto make = _rich->shareCreate(_chatId, _days);
    ThreadShare made = co_await std::move(make);
    if (!self) co_return;
    if (!made.url) throw FormatError("url");
    _address->setText(*made.url);
    _share = std::move(made);
  } catch (...) {
    const QString text = QStringLiteral("Не получилось. ") + humanError(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _busy = false;
  _refresh();
}

QCoro::Task<> ShareLinkPanel::revoke() {
  if (_busy || !_share) co_return;
  QPointer<ShareLinkPanel> self(this);
  Notice notice = _notice;
  _busy = true;
  _error.reset();
  _refresh();
  try {
    auto drop = _rich->shareRevoke(_chatId);
    co_await std::move(drop);
    if (notice) notice(QStringLiteral("Ссылка отозвана"));
    if (!self) co_return;
    _address->setText(QString());
    _share.reset();
  } catch (...) {
    const QString text = QStringLiteral("Не получилось. ") + humanError(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _busy = false;
  _refresh();
}

void ShareLinkPanel::copy() {
  if (!_share || !_share->url) return;
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(*_share->url);
  if (_notice) _notice(QStringLiteral("Ссылка скопирована"));
}

void ShareLinkPanel::_refresh() {
  const bool hasAddress = _share && _share->url;
  _spinner->setVisible(_loading);
  _addressRow->setVisible(!_loading && hasAddress);
  if (hasAddress)
    _lifetime->setText(_share->expiresAt
                           ? QStringLiteral("Работает до ") + shareDate(*_share->expiresAt) + u'.'
                           : QStringLiteral("Без срока. Кто знает адрес — тот видит копию."));
  const bool earlier = !_loading && _share && !_share->url;
  _earlier->setVisible(earlier);
  if (earlier)
    _earlier->setText(QStringLiteral("Ссылка уже создана ") + shareDate(_share->createdAt) +
                      (_share->expiresAt ? QStringLiteral(", действует до ") + shareDate(*_share->expiresAt) : QString()) +
                      QStringLiteral(". Адрес показывается только при создании — чтобы получить новый, создайте "
                                     "ссылку заново (старая перестанет работать)."));
  _choice->setVisible(!_loading && !hasAddress);
  _errorLabel->setVisible(_error.has_value());
  _errorLabel->setText(_error.value_or(QString()));
  _revoke->setVisible(!_loading && _share.has_value());
  _revoke->setEnabled(!_busy);
  _create->setVisible(!_loading && !hasAddress);
  _create->setLabel(_share ? QStringLiteral("Создать заново") : QStringLiteral("Создать ссылку"));
  _create->setEnabled(!_busy && !_loading);
  _create->setBusy(_busy);
}

QCoro::Task<> showShareDialog(QPointer<QWidget> context, SessionFace session, QString chatId) {
  if (!context || !session.api()) co_return;
  RichApi& rich = RichApi::of(session.api());
  AppModalBuilder make = [&rich, session, chatId](AppModalHost* host) -> QWidget* {
    auto* panel =
        new ShareLinkPanel(rich, chatId, [session](const QString& text) { session.say(text); });
    auto* done = new AppButton(QStringLiteral("Готово"), [host] { host->close(true); }, AppButtonKind::secondary);
    done->setObjectName(QStringLiteral("share-done"));
    AppDialog::Options o;
    o.title = QStringLiteral("Поделиться ссылкой");
    o.content = panel;
    o.actions = {done};
    o.width = 480;
    return new AppDialog(std::move(o), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(make));
  co_await std::move(shown);
}

QString exportFileName(const std::optional<QString>& title, const QString& format) {
  static const QString forbidden = QStringLiteral("\\/:*?\"<>|\n\r\t");
  QString name = title.value_or(QStringLiteral("Чат"));
  for (QChar& c : name)
    if (forbidden.contains(c)) c = u' ';
  name = jsTrim(name);
  if (name.isEmpty()) name = QStringLiteral("Чат");
  if (name.size() > 80) name.truncate(80);
  return name + u'.' + format;
}

QCoro::Task<> exportChat(AppState& state, QString chatId, QString format, std::optional<QString> title) {
  const FilesFace session(state);
  session.say(format == QLatin1String("pdf") ? QStringLiteral("Готовлю PDF…") : QStringLiteral("Готовлю файл…"));
  try {
    RichApi& rich = RichApi::of(session.api());
    auto fetch = rich.exportThread(chatId, format);
    QByteArray bytes = co_await std::move(fetch);
    if (!session) co_return;
    auto saving = files::saveWithNotice(session, exportFileName(title, format), std::move(bytes));
    co_await std::move(saving);
  } catch (...) {
    session.say(QStringLiteral("Не получилось. ") + humanError(std::current_exception()), FailureKind::other);
  }
}

}  // namespace sharing
