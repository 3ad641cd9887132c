#include "media_studio/music_connection.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "media/media_composer.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.media")

namespace {

const QString kPathText = QString::fromLatin1(MusicConnectionPage::kPath);
constexpr int kColumnWidth = 680;

bool isConnected(const Json& record) { return record.is_object() && jsonTrue(record, "connected"); }

QString hintOf(const Json& record) { return record.is_object() ? jsonMemberText(record, "key_hint") : QString(); }

KitLabel* paragraph(const QString& text, const QColor& color, QWidget* parent) {
  return new KitLabel(text, AppText::body(), color, 0, parent);
}

}  // namespace

MusicConnectionPage::MusicConnectionPage(std::shared_ptr<Api> api, std::function<void()> close, QWidget* parent)
    : QWidget(parent), _api(std::move(api)) {
  setObjectName(QStringLiteral("music-connection"));
  setAutoFillBackground(true);
  const AppTokens& t = AppTokens::of(this);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, t.bg);
  setPalette(pal);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 6, 16, 6);
  barRow->setSpacing(4);
  if (close) {
    auto* back = new AppIconButton(QStringLiteral("chevron-left"), std::move(close), QStringLiteral("Назад"), bar);
    back->setObjectName(QStringLiteral("music-back"));
    barRow->addWidget(back, 0, Qt::AlignVCenter);
  }
  auto* title = new KitLabel(QStringLiteral("Eleven Music"), AppText::appbar(), t.text, 1, bar);
  title->setHeading(true);
  barRow->addWidget(title, 1, Qt::AlignVCenter);
  root->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  // One column of a readable width, centred in a wide window.
  auto* holder = new QWidget;
  holder->setAutoFillBackground(false);
  auto* across = new QHBoxLayout(holder);
  across->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(holder);
  content->setAutoFillBackground(false);
  content->setMaximumWidth(kColumnWidth);
  across->addStretch(1);
  across->addWidget(content, 1000);
  across->addStretch(1);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 8, 20, 24);
  column->setSpacing(12);
  column->addWidget(paragraph(QStringLiteral("Песня с вокалом и инструментальная музыка. Это отдельный официальный "
                                             "Music API, не озвучка текста и не подписка ChatGPT/Gemini."),
                              t.text2, content));
  _state = new KitLabel(QString(), AppText::weight(AppText::body(), 600), t.text, 0, content);
  _state->setObjectName(QStringLiteral("music-state"));
  column->addWidget(_state);

  AppTextField::Options key;
  key.label = QStringLiteral("API-ключ ElevenLabs");
  key.obscure = true;
  _key = new AppTextField(key, content);
  _key->setObjectName(QStringLiteral("music-api-key"));
  if (QLineEdit* line = _key->lineEdit()) {
    line->setMaxLength(kMaxKey);
    line->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
  }
  column->addWidget(_key);
  column->addWidget(new KitLabel(QStringLiteral("Ключ берётся в кабинете ElevenLabs и хранится зашифрованным. Ему нужны "
                                                "Music API и чтение списка моделей. Не отправляйте ключ сообщением в чат."),
                                 AppText::caption(), t.text3, 0, content));

  AppTextField::Options tariff;
  tariff.label = QStringLiteral("Верхняя стоимость минуты, USD");
  _tariff = new AppTextField(tariff, content);
  _tariff->setObjectName(QStringLiteral("music-minute-tariff"));
  if (QLineEdit* line = _tariff->lineEdit()) {
    line->setMaxLength(32);
    line->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  }
  column->addWidget(_tariff);
  column->addWidget(new KitLabel(
      QStringLiteral("Тариф зависит от вашего плана: возьмите верхнюю стоимость из кабинета ElevenLabs. По ней Velmora "
                     "резервирует дневной бюджет. Это оценка, не подтверждение фактического списания; кредиты не "
                     "считаются бесплатными."),
      AppText::caption(), t.text3, 0, content));

  _errorLine = new KitLabel(QString(), AppText::body(), t.red, 0, content);
  _errorLine->setObjectName(QStringLiteral("music-error"));
  column->addWidget(_errorLine);

  QPointer<MusicConnectionPage> self(this);
  _connect = new AppButton(QStringLiteral("Проверить и сохранить"), {}, AppButtonKind::primary, AppButtonSize::lg,
                           content);
  _connect->setObjectName(QStringLiteral("music-connect"));
  _connect->setExpand(true);
  column->addWidget(_connect);
  _disconnect = new AppButton(QStringLiteral("Отключить"), {}, AppButtonKind::text, AppButtonSize::lg, content);
  _disconnect->setObjectName(QStringLiteral("music-disconnect"));
  _disconnect->setExpand(true);
  column->addWidget(_disconnect);
  _reload = new AppButton(QStringLiteral("Обновить состояние"), {}, AppButtonKind::text, AppButtonSize::lg, content);
  _reload->setObjectName(QStringLiteral("music-reload"));
  _reload->setExpand(true);
  column->addWidget(_reload);
  column->addStretch(1);
  scroll->setWidget(holder);
  root->addWidget(scroll, 1);

  _show();
  _tasks.start([this] { return load(); });
}

MusicConnectionPage::~MusicConnectionPage() {
  // The typed key goes with the page.
  if (_key) _key->setText(QString());
}

QCoro::Task<> MusicConnectionPage::open(QWidget* context, std::shared_ptr<Api> api) {
  if (!context || !api) co_return;
  AppModalBuilder builder = [api](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    auto* page = new MusicConnectionPage(
        api,
        [h] {
          if (h) h->dismiss();
        },
        host);
    return page;
  };
  auto shown = showAppPage<bool>(context, std::move(builder), QStringLiteral("music-connection"));
  co_await std::move(shown);
}

std::optional<double> MusicConnectionPage::tariffOf(const QString& text) {
  QString t = jsTrim(text);
  t.replace(u',', u'.');
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok || !std::isfinite(v) || v < kMinTariff || v > kMaxTariff) return std::nullopt;
  return v;
}

bool MusicConnectionPage::connected() const { return isConnected(_connection); }

void MusicConnectionPage::_show() {
  const bool on = connected();
  _state->setText(on ? QStringLiteral("Подключено · ") + hintOf(_connection) : QStringLiteral("Не подключено"));
  // The label follows the state; the typed text stays.
  _key->setLabel(on ? QStringLiteral("Новый ключ (необязательно)") : QStringLiteral("API-ключ ElevenLabs"));
  _errorLine->setText(_error.value_or(QString()));
  _errorLine->setVisible(_error.has_value());
  QPointer<MusicConnectionPage> self(this);
  // A save or a removal outlives the page once sent; a reload goes with it.
  auto act = [self](QCoro::Task<> (MusicConnectionPage::*member)(), bool owned) -> std::function<void()> {
    return [self, member, owned] {
      if (!self || self->_busy) return;
      if (owned)
        self->_tasks.start([self, member] { return ((*self).*member)(); });
      else
        platform::outliving([&] { return ((*self).*member)(); });
    };
  };
  _connect->setLabel(_busy ? QStringLiteral("Проверяю…") : QStringLiteral("Проверить и сохранить"));
  _connect->setOnPressed(_busy ? std::function<void()>() : act(&MusicConnectionPage::save, false));
  _disconnect->setOnPressed(_busy ? std::function<void()>() : act(&MusicConnectionPage::remove, false));
  _reload->setOnPressed(_busy ? std::function<void()>() : act(&MusicConnectionPage::load, true));
  // Hiding the focused button must not send the focus out of the page.
  if (!on && _disconnect->hasFocus()) _reload->setFocus(Qt::OtherFocusReason);
  _disconnect->setVisible(on);
}

QCoro::Task<> MusicConnectionPage::load() {
  QPointer<MusicConnectionPage> self(this);
  std::shared_ptr<Api> api = _api;
  try {
    auto call = api->call(QStringLiteral("GET"), kPathText);
    Json record = co_await std::move(call);
    if (!self) co_return;
    _connection = record.is_object() ? record : Json::object();
    if (const Json* price = jsonFind(_connection, "usd_per_minute"); price && !price->is_null())
      _tariff->setText(jsonTextForm(*price));
    _error.reset();
  } catch (const std::exception& e) {
    if (!self) co_return;
    qCInfo(lcArea) << "music connection not read:" << e.what();
    _error = QStringLiteral("Не удалось прочитать подключение. Проверьте связь и версию сервера.");
  }
  _show();
}

QCoro::Task<> MusicConnectionPage::save() {
  QPointer<MusicConnectionPage> self(this);
  const std::optional<double> tariff = tariffOf(_tariff->text());
  if (!tariff) {
    _error = QStringLiteral("Укажите верхний тариф за минуту в USD из кабинета ElevenLabs");
    _show();
    co_return;
  }
  _busy = true;
  _error.reset();
  _show();
  Json body = Json::object();
  if (const QString key = jsTrim(_key->text()); !key.isEmpty()) body["key"] = key.toStdString();
  body["usd_per_minute"] = *tariff;
  std::shared_ptr<Api> api = _api;
  bool saved = false;
  try {
    auto call = api->call(QStringLiteral("PUT"), kPathText, body);
    Json answer = co_await std::move(call);
    saved = true;
    if (self) {
      _key->setText(QString());
      if (answer.is_object()) _connection = answer;
    }
  } catch (const ApiError& e) {
    if (self)
      _error = e.message == QLatin1String("music_bad_key")
                   ? QStringLiteral("Ключ не принят. Проверьте доступ к Music и списку моделей.")
                   : QStringLiteral("Не удалось сохранить. Старое подключение не удалено.");
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "music connection not saved:" << e.what();
    if (self) _error = QStringLiteral("Не удалось сохранить. Старое подключение не удалено.");
  }
  // A save that went through refreshes the catalogue even when the page went.
  if (saved) {
    auto refresh = MediaComposer::of(api)->refresh();
    co_await std::move(refresh);
  }
  if (!self) co_return;
  _busy = false;
  _show();
}

QCoro::Task<> MusicConnectionPage::remove() {
  QPointer<MusicConnectionPage> self(this);
  auto asked = AppDialog::confirm(this, QStringLiteral("Сохранённые песни и черновики останутся. Ключ этого подключения "
                                                       "будет удалён."),
                                  QStringLiteral("Отключить"), QStringLiteral("Отключить Eleven Music?"));
  const bool yes = co_await std::move(asked);
  if (!yes || !self) co_return;
  _busy = true;
  _show();
  std::shared_ptr<Api> api = _api;
  try {
    auto call = api->call(QStringLiteral("DELETE"), kPathText);
    co_await std::move(call);
    if (self) {
      auto again = load();
      co_await std::move(again);
    }
    auto refresh = MediaComposer::of(api)->refresh();
    co_await std::move(refresh);
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "music connection not removed:" << e.what();
    if (self) _error = QStringLiteral("Не удалось отключить. Повторите позже.");
  }
  if (!self) co_return;
  _busy = false;
  _show();
  // The dialog hands the focus back to a button that may be gone by now.
  if (QWidget* f = QApplication::focusWidget(); !f || !isAncestorOf(f)) _reload->setFocus(Qt::OtherFocusReason);
}

MusicConnectionRow::MusicConnectionRow(std::shared_ptr<Api> api, QWidget* parent, std::function<void()> closed)
    : QWidget(parent), _api(std::move(api)), _closed(std::move(closed)), _subtitle(QStringLiteral("Песня и инструментальная музыка · отдельный API-ключ")) {
  _box = new QVBoxLayout(this);
  _box->setContentsMargins(0, 0, 0, 0);
  _box->setSpacing(0);
  _build();
  _tasks.start([this] { return load(); });
}

void MusicConnectionRow::_build() {
  const bool focused = _row && _row->hasFocus();
  if (_row) {
    _row->hide();
    _row->deleteLater();
  }
  QPointer<MusicConnectionRow> self(this);
  AppRow::Options o;
  o.title = QStringLiteral("Eleven Music");
  o.subtitle = _subtitle;
  o.icon = QStringLiteral("music");
  o.chevron = true;
  o.maxLines = 2;
  o.onTap = [self] {
    if (self) self->_tasks.start([self] { return self->_open(); });
  };
  _row = new AppRow(o, this);
  _row->setObjectName(QStringLiteral("integration-elevenlabs"));
  _box->addWidget(_row);
  if (focused) _row->setFocus();
}

QCoro::Task<> MusicConnectionRow::load() {
  QPointer<MusicConnectionRow> self(this);
  std::shared_ptr<Api> api = _api;
  try {
    auto call = api->call(QStringLiteral("GET"), kPathText);
    const Json record = co_await std::move(call);
    if (!self) co_return;
    const QString subtitle = isConnected(record) ? QStringLiteral("Подключено · ") + hintOf(record)
                                                 : QStringLiteral("Нужен ключ для исполнения песен");
    if (subtitle == _subtitle) co_return;
    _subtitle = subtitle;
    _build();
  } catch (const std::exception& e) {
    // The row keeps its last subtitle.
    qCInfo(lcArea) << "music connection row not read:" << e.what();
  }
}

QCoro::Task<> MusicConnectionRow::_open() {
  QPointer<MusicConnectionRow> self(this);
  std::shared_ptr<Api> api = _api;
  auto shown = MusicConnectionPage::open(this, api);
  co_await std::move(shown);
  if (!self) co_return;
  auto again = load();
  co_await std::move(again);
  auto refresh = MediaComposer::of(api)->refresh();
  co_await std::move(refresh);
  if (self && self->_closed) self->_closed();
}
