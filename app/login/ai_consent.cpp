#include "ui/kit/centred_column.h"
#include "login/ai_consent.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "platform/prefs.h"
#include "platform/state_error.h"
#include "ui/kit/buttons.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.login")

namespace {

// The service's own model router, as its settings name it.
const QString kOwnRouterName = QStringLiteral("Brenvik");

// Sizes of the consent screen's column.
struct AiConsentStyle {
  int maxWidth = 560;
  int margin = 24;
  int titleGap = 16;
  int paragraphGap = 12;
  int linksGap = 16;
  int buttonGap = 24;
  int betweenButtons = 10;
  int errorGap = 12;
  int linkGap = 4;
};

const AiConsentStyle& consentStyle() {
  static const AiConsentStyle s;
  return s;
}


QStringList consentParagraphs(const QString& server) {
  return {
      QStringLiteral("Velmora отправляет ваши сообщения, выбранные файлы, голосовые записи и "
                     "контекст чата на сервер ") +
          server +
          QStringLiteral(". Сервер передаёт необходимые данные внешним сервисам ИИ, чтобы "
                         "выполнить запрос."),
      QStringLiteral("Получатели зависят от выбранной модели и настроек сервера: OpenAI "
                     "(ChatGPT), Anthropic (Claude), Google (Gemini), Z.ai (GLM), Featherless, а "
                     "также OpenRouter, OrcaRouter и ") +
          kOwnRouterName +
          QStringLiteral(" и поставщики моделей за этими шлюзами. Распознавание речи, генерация "
                         "изображений и видео, поиск и служебные задачи (названия чатов и память) "
                         "могут использовать другие подключённые модели. Список доступен в "
                         "«Настройки → Модели» и «Фото и видео»."),
      QStringLiteral("Данные подключённых Google Drive, Gmail, Календаря и других сервисов "
                     "передаются только для запрошенных вами действий. Для карт обрабатываются "
                     "выбранные адреса и координаты; при работе агента в браузере — страницы и "
                     "снимки экрана. Не отправляйте чужие персональные данные без разрешения. "
                     "Хранение и обработка у поставщика регулируются его условиями. Ответы ИИ "
                     "могут быть ошибочными."),
      QStringLiteral("Отказ закрывает вход: сообщения, в том числе из очереди, не будут "
                     "отправлены этим приложением. Отозвать согласие можно в «Настройки → "
                     "Профиль». Уже запущенные серверные задачи нужно остановить отдельно в "
                     "чате."),
  };
}

}  // namespace

bool openLinkInBrowser(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

// ---- AiConsent ----

AiConsent::AiConsent(QString server, QString userId, platform::Prefs& prefs)
    : _server(std::move(server)), _userId(std::move(userId)), _prefs(&prefs) {}

platform::Prefs& AiConsent::_store() const { return *_prefs; }

QString AiConsent::key() const {
  return QLatin1String(kKeyPrefix) + QString::number(kVersion) + QLatin1Char('.') + _server +
         QLatin1Char('.') + _userId;
}

bool AiConsent::accepted() const { return _store().getBool(key()) == true; }

void AiConsent::accept() const {
  if (!_store().setBool(key(), true))
    throw platform::StateError(QStringLiteral("Не удалось сохранить согласие"));
}

void AiConsent::revoke() const {
  if (!_store().remove(key()))
    throw platform::StateError(QStringLiteral("Не удалось отозвать согласие"));
}

QCoro::Task<std::optional<AiConsent>> AiConsent::pending(std::shared_ptr<Api> api, platform::Prefs& prefs) {
  const Json me = co_await api->call(QStringLiteral("GET"), QStringLiteral("/v1/me"));
  std::optional<QString> id = jsonString(me, "id");
  if (!id) throw FormatError("account record without an id");
  std::optional<AiConsent> consent = AiConsent(api->server, *id, prefs);
  if (consent->accepted()) consent.reset();
  co_return consent;
}

QString AiConsent::policyUrl(const QString& server, const QString& query) {
  QUrl url(server);
  url.setPath(QStringLiteral("/"));
  url.setQuery(query);
  url.setFragment(QString());
  return url.toString();
}

// ---- PrivacyLinks ----

PrivacyLinks::PrivacyLinks(const QString& server, OpenLink openLink, QWidget* parent)
    : QWidget(parent) {
  auto open = [server, openLink](const char* query) {
    return [server, openLink, query] {
      if (openLink) openLink(AiConsent::policyUrl(server, QLatin1String(query)));
    };
  };
  // Side by side when they fit, else one under the other.
  auto* row = new WrapLayout(this, consentStyle().linkGap, 0, Qt::AlignHCenter);
  _privacy = new AppButton(QStringLiteral("Конфиденциальность"), open("privacy"),
                           AppButtonKind::text, AppButtonSize::sm, this);
  _privacy->setObjectName(QStringLiteral("privacy-link"));
  _terms = new AppButton(QStringLiteral("Условия использования"), open("terms"),
                         AppButtonKind::text, AppButtonSize::sm, this);
  _terms->setObjectName(QStringLiteral("terms-link"));
  row->addWidget(_privacy);
  row->addWidget(_terms);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// ---- AiConsentScreen ----

AiConsentScreen::AiConsentScreen(AiConsent consent, std::function<void()> onAccepted,
                                 std::function<void()> onDeclined, QWidget* parent)
    : QWidget(parent),
      _consent(std::move(consent)),
      _onAccepted(std::move(onAccepted)),
      _onDeclined(std::move(onDeclined)) {
  const AppTokens& t = AppTokens::of(this);
  const AiConsentStyle& st = consentStyle();
  QVBoxLayout* column = centredColumn(this, st.maxWidth, st.margin);

  auto* title = new KitLabel(QStringLiteral("Передача данных ИИ"), AppText::title(), t.text);
  title->setHeading(true);
  column->addWidget(title);
  column->addSpacing(st.titleGap);
  const QStringList paragraphs = consentParagraphs(_consent.server());
  for (qsizetype i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) column->addSpacing(st.paragraphGap);
    column->addWidget(new KitLabel(paragraphs[i], AppText::body(), t.text2));
  }
  column->addSpacing(st.linksGap);

  QPointer<AiConsentScreen> self(this);
  _links = new PrivacyLinks(_consent.server(), [self](const QString& url) {
    return self && self->openLink && self->openLink(url);
  });
  column->addWidget(_links);
  column->addSpacing(st.buttonGap);

  _accept = new AppButton(QStringLiteral("Разрешить передачу данных"), [this] { accept(); },
                          AppButtonKind::primary, AppButtonSize::lg);
  _accept->setObjectName(QStringLiteral("ai-consent-accept"));
  _accept->setExpand(true);
  // The focus starts here: a reader hears what is agreed to, as the screen shows it.
  _accept->setAccessibleDescription((QStringList{title->text()} + paragraphs).join(QLatin1Char('\n')));
  column->addWidget(_accept);
  column->addSpacing(st.betweenButtons);

  _decline = new AppButton(QStringLiteral("Не согласен — выйти"), _declineAction(),
                           AppButtonKind::secondary, AppButtonSize::lg);
  _decline->setObjectName(QStringLiteral("ai-consent-decline"));
  _decline->setExpand(true);
  column->addWidget(_decline);

  _errorLine = new KitLabel(QString(), AppText::body(), t.red);
  _errorLine->setObjectName(QStringLiteral("ai-consent-error"));
  _errorLine->setAlignment(Qt::AlignHCenter);
  _errorLine->setVisible(false);
  column->addSpacing(st.errorGap);
  column->addWidget(_errorLine);

}

void AiConsentScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_focused) return;
  _focused = true;
  // Reached from the keyboard (Enter on the sign-in), the first stop shows its ring.
  _accept->setFocus(handBackFocusReason());
}

void AiConsentScreen::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && !(event->modifiers() & ~Qt::KeypadModifier)) {
    accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AiConsentScreen::accept() {
  if (_busy) return;
  _setBusy(true);
  _setError(std::nullopt);
  try {
    _consent.accept();
  } catch (...) {
    logDropped(lcArea(), "saving the AI consent");
    _setBusy(false);
    _setError(QStringLiteral("Не удалось сохранить согласие. Попробуйте ещё раз."));
    return;
  }
  // Stays busy: the gate replaces the screen.
  if (_onAccepted) {
    std::function<void()> onAccepted = _onAccepted;
    onAccepted();
  }
}

void AiConsentScreen::_setBusy(bool busy) {
  _busy = busy;
  _accept->setBusy(busy);
  if (busy) {
    _decline->setOnPressed({});
  } else {
    _decline->setOnPressed(_declineAction());
  }
}

std::function<void()> AiConsentScreen::_declineAction() {
  return [this] {
    if (_busy || !_onDeclined) return;
    std::function<void()> onDeclined = _onDeclined;
    onDeclined();
  };
}

void AiConsentScreen::_setError(std::optional<QString> error) {
  _error = std::move(error);
  _errorLine->setText(_error.value_or(QString()));
  _errorLine->setVisible(_error.has_value());
}
