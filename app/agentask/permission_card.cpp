#include "agentask/permission_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "state/live_phase.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.agentask")

namespace agentask {

namespace {

const QString kKeysText = QStringLiteral(
    "Агент хочет выполнить эту команду с вашими ключами. Команда может отправить или скопировать их значения; если "
    "она запускает файлы из папки проекта — их писал агент. Разрешайте, только если понимаете команду целиком.");

QString requesterPhrase(const Json& action) {
  const QString name = jsTrim(jsonString(action, "requester_name").value_or(QString()));
  return name.isEmpty() ? QStringLiteral("Участник общего чата") : QStringLiteral("Участник ") + name;
}

QString explanation(const Json& action, const QStringList& keys, bool adminHost) {
  const QString tool = jsonString(action, "tool").value_or(QString());
  const bool owner = jsonTrue(action, "owner_resource");
  const bool once = jsonTrue(action, "once_only");
  if (owner && once)
    return requesterPhrase(action) +
           QStringLiteral(" запрашивает доступ к вашему ресурсу в этом чате. Это действие подтверждается каждый раз "
                          "отдельно.");
  if (owner)
    return requesterPhrase(action) +
           QStringLiteral(" запрашивает доступ к вашему ресурсу в этом чате. «Разрешать в этом чате» — разрешить этот "
                          "ресурс этому участнику в данном чате без повторных карточек.");
  if (jsonString(action, "permission_scope") == QLatin1String("workspace-v1"))
    return QStringLiteral(
        "Подтверждение одного действия в серверной песочнице. Ключи хранилища не передаются. Изменить режим можно "
        "через «Доступ агента».");
  if (tool == QLatin1String("remind"))
    return QStringLiteral(
        "Агент хочет поставить задание на потом: когда оно сработает, ассистент сам выполнит его, а не только "
        "напомнит. Такое подтверждается каждый раз; обычные напоминания и уведомления (о CI, о новой сборке) "
        "карточки не требуют.");
  if (tool == QLatin1String("google_delete"))
    return QStringLiteral(
        "Агент хочет переместить это в корзину Google Диска (восстановить можно там 30 дней). Такое подтверждается "
        "каждый раз отдельно.");
  if (tool == QLatin1String("calendar_delete"))
    return QStringLiteral(
        "Агент хочет удалить событие из Apple Календаря. Такое действие подтверждается каждый раз отдельно.");
  if (tool == QLatin1String("calendar_create") || tool == QLatin1String("calendar_update"))
    return QStringLiteral(
        "Агент хочет создать или изменить событие в календаре. Такое действие подтверждается каждый раз отдельно.");
  if (tool == QLatin1String("gmail_send"))
    return QStringLiteral("Агент хочет отправить письмо. Отправка всегда подтверждается каждый раз отдельно.");
  if (keys.contains(QStringLiteral("calendar:read:apple")) || keys.contains(QStringLiteral("calendar:read")))
    return QStringLiteral(
        "Агент хочет посмотреть события вашего календаря (чтение с подтверждением). «Разрешать в этом чате» — дальше "
        "читать этот календарь в этом чате без карточки.");
  for (const QString& k : keys)
    if (k.startsWith(QLatin1String("mem:")))
      return QStringLiteral(
          "Агент хочет посмотреть другие ваши чаты (переписку или их напоминания) — ключи тут не используются. "
          "Разрешайте, если сами просили вспомнить прошлое обсуждение; если агент только что читал страницу или файл "
          "и просит это сам — лучше откажите.");
  if (tool.startsWith(QLatin1String("device_")))
    return QStringLiteral(
        "Агент хочет изменить что-то на вашем компьютере (команды — без песочницы, с вашими правами). Разрешайте, "
        "только если понимаете действие целиком.");
  if (tool.startsWith(QLatin1String("computer_")))
    return once ? QStringLiteral(
                      "Агент хочет выполнить это действие на вашей машине (управление экраном/вводом без песочницы). "
                      "Это действие подтверждается отдельно.")
                : QStringLiteral(
                      "Агент хочет выполнить это действие на вашей машине (управление экраном/вводом без песочницы). "
                      "«Разрешить всегда в этом чате» — дальше в этом чате подтверждения будут проходить "
                      "автоматически.");
  if (tool.startsWith(QLatin1String("browser_")))
    return once ? QStringLiteral(
                      "Агент хочет выполнить действие в браузере (ввод данных или подтверждение формы). Это действие "
                      "подтверждается отдельно.")
                : QStringLiteral(
                      "Агент хочет выполнить действие в браузере (ввод данных или подтверждение формы). «Разрешить "
                      "всегда в этом чате» — дальше в этом чате подтверждения будут проходить автоматически.");
  Json keyList = Json::array();
  for (const QString& k : keys) keyList.push_back(jsonKey(k));
  if (const auto machine = ::machineOfKeys(keyList))
    return QStringLiteral("Агент хочет выполнить это на машине «") + *machine +
           QStringLiteral(
               "»: команды и изменения файлов там идут без песочницы, с правами её пользователя. «Разрешать в этом "
               "чате» — дальше в этом чате без подтверждения; не спрашивать никогда — «Доверенная» в Настройках → "
               "Машины. Разрешайте, только если понимаете действие целиком.");
  if (!adminHost) return kKeysText;
  if (tool == QLatin1String("run") && !keys.isEmpty())
    return QStringLiteral(
        "Режим администратора: команда выполнится на сервере (полный операторский доступ) И использует ваши ключи — "
        "может отправить или скопировать их значения. «Разрешать в этом чате» — без подтверждения 12 часов. "
        "Разрешайте, только если понимаете команду целиком.");
  if (tool == QLatin1String("run"))
    return QStringLiteral(
        "Режим администратора: эта команда выполнится прямо на сервере (полный операторский доступ). «Разрешать в "
        "этом чате» — выполнять команды без подтверждения 12 часов. Разрешайте, только если понимаете команду "
        "целиком.");
  return kKeysText;
}

bool mayOfferChat(const Json& action) {
  if (jsonString(action, "permission_scope") == QLatin1String("workspace-v1") || jsonTrue(action, "once_only"))
    return false;
  static const QStringList never = {QStringLiteral("google_delete"),   QStringLiteral("remind"),
                                    QStringLiteral("gmail_send"),      QStringLiteral("calendar_create"),
                                    QStringLiteral("calendar_update"), QStringLiteral("calendar_delete"),
                                    QStringLiteral("share_link")};
  return !never.contains(jsonString(action, "tool").value_or(QString()));
}

}  // namespace

PermissionMeta permissionCardMeta(const Json& action, const QStringList& keys, bool adminHost) {
  return {mayOfferChat(action), explanation(action, keys, adminHost)};
}

QStringList actionKeys(const Json& action) {
  QStringList out;
  const Json* list = jsonFind(action, "secrets_used");
  if (!list || !list->is_array()) return out;
  for (const Json& k : *list)
    if (k.is_string()) out << QString::fromStdString(k.get<std::string>());
  return out;
}

PermissionCard::PermissionCard(LiveFace state, Json action, QStringList keys, QWidget* parent)
    : QWidget(parent), _state(state), _action(std::move(action)) {
  const AppTokens& t = AppTokens::of(this);
  if (!state.canDecide(_action)) {
    _caption = jsonTrue(_action, "owner_resource") ? QStringLiteral("Ждёт разрешения владельца чата…")
                                                   : QStringLiteral("Ждёт решения участника…");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new KitLabel(_caption, AppText::caption(), t.text2, 0, this));
    return;
  }
  const bool admin = jsonTrue(state.openChat(), "admin_host");
  const PermissionMeta meta = permissionCardMeta(_action, keys, admin);
  _caption = meta.explanation;
  auto* wrap = new WrapLayout(this, 8, 6, Qt::AlignLeft | Qt::AlignVCenter);
  wrap->setContentsMargins(0, 0, 0, 0);
  wrap->addWidget(new KitLabel(_caption, AppText::caption(), t.text2, 0, this));
  _allow = new AppButton(QStringLiteral("Разрешить"), {}, AppButtonKind::primary, AppButtonSize::md, this);
  _allow->setObjectName(QStringLiteral("permission-allow"));
  wrap->addWidget(_allow);
  _decline = new AppButton(QStringLiteral("Отклонить"), {}, AppButtonKind::secondary, AppButtonSize::md, this);
  _decline->setObjectName(QStringLiteral("permission-decline"));
  wrap->addWidget(_decline);
  if (meta.offerChat) {
    _chat = new AppButton(QStringLiteral("Разрешать в этом чате"), {}, AppButtonKind::text, AppButtonSize::md, this);
    _chat->setObjectName(QStringLiteral("permission-chat"));
    wrap->addWidget(_chat);
  }
  state.onChanged(this, [this] { _sync(); });
  _sync();
}

QString PermissionCard::caption() const { return _caption; }

void PermissionCard::_sync() {
  if (!_allow || !_state) return;
  const auto id = jsonString(_action, "id");
  const bool deciding = id && _state.deciding(*id);
  QPointer<PermissionCard> self(this);
  const auto on = [&](AppButton* b, bool allow, bool chat) {
    if (!b) return;
    if (deciding) b->setOnPressed({});
    else b->setOnPressed([self, allow, chat] {
      if (self) self->_decide(allow, chat);
    });
  };
  on(_allow, true, false);
  on(_decline, false, false);
  on(_chat, true, true);
}

namespace {
QCoro::Task<> decideQuietly(LiveFace state, Json action, bool allow, bool chat) {
  if (!state) co_return;
  try {
    auto sent = state.decide(std::move(action), allow, chat);
    co_await std::move(sent);
  } catch (...) {
    // The session shows its own failures.
    logDropped(lcArea(), "decide");
  }
}
}  // namespace

void PermissionCard::_decide(bool allow, bool chat) {
  platform::outliving([&] { return decideQuietly(_state, _action, allow, chat); });
}

}  // namespace agentask
