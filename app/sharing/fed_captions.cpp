#include "sharing/fed_captions.h"

#include <QHash>
#include <QStringList>

#include "api/api_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "state/federation.h"

namespace sharing {

namespace {

QString trimmedText(const Json& map, const char* key) {
  const Json* v = jsonFind(map, key);
  if (!v || v->is_null()) return {};
  return jsTrim(jsonTextForm(*v));
}

}  // namespace

bool isHostModel(const std::optional<QString>& id) { return id && id->startsWith(QLatin1String("host:")); }

bool isMirrorProject(const Json& project) {
  const auto fed = FedProject::of(project);
  return fed && fed->mirror();
}

bool isSharedProject(const Json& project) { return jsonTrue(project, "shared") || isMirrorProject(project); }

std::optional<QString> authorServerName(const Json& message) {
  const auto name = jsonString(message, "author_server_name");
  if (!name) return std::nullopt;
  const QString t = jsTrim(*name);
  if (t.isEmpty()) return std::nullopt;
  return t;
}

std::optional<QString> fedTurnCaption(const Json& turn) {
  if (!turn.is_object()) return std::nullopt;
  static const Json empty = Json::object();
  const Json* found = jsonFind(turn, "initiator");
  const Json& who = found && found->is_object() ? *found : empty;
  QString name = trimmedText(who, "name");
  if (name.isEmpty()) name = trimmedText(who, "handle");
  const QString server = trimmedText(who, "server");
  const QString model = trimmedText(turn, "model_label");
  QStringList parts;
  if (!model.isEmpty()) parts << model;
  if (!name.isEmpty())
    parts << QStringLiteral("запустил ") + name + (server.isEmpty() ? QString() : QStringLiteral(" (") + server + u')');
  if (jsonString(turn, "mode") == QLatin1String("sponsored")) {
    const QString payer = trimmedText(turn, "payer");
    parts << (payer.isEmpty() ? QStringLiteral("за счёт хозяина") : QStringLiteral("за счёт ") + payer);
  } else {
    parts << QStringLiteral("своими моделями");
  }
  if (jsonTrue(turn, "cut")) parts << QStringLiteral("ответ обрезан");
  return parts.join(QStringLiteral(" · "));
}

QString fedMirrorHeader(const QString& server, const QString& owner) {
  return QStringLiteral("Чат на сервере ") + server + QStringLiteral(" · хозяин ") + owner;
}

QString fedUnavailableText(const QString& server) {
  return QStringLiteral("Сервер ") + server +
         QStringLiteral(" недоступен — сообщения отправятся, когда связь восстановится");
}

std::optional<QString> fedProjectHostCaption(const Json& project) {
  const auto fed = FedProject::of(project);
  if (!fed) return std::nullopt;
  if (fed->mirror())
    return fedProjectMirrorHeader(fed->serverName, jsTrim(fed->ownerName).isEmpty() ? fed->ownerHandle : fed->ownerName);
  if (fed->host() && !fed->servers.empty()) {
    QStringList names;
    for (const auto& [server, name] : fed->servers)
      if (!names.contains(name)) names << name;
    return fedProjectOpenTo(names.join(QStringLiteral(", ")));
  }
  return std::nullopt;
}

QString fedProjectMirrorHeader(const QString& server, const QString& owner) {
  return QStringLiteral("Проект на сервере ") + server + QStringLiteral(" · хозяин ") + owner;
}

QString fedProjectOpenTo(const QString& names) { return QStringLiteral("Открыт серверу ") + names; }

std::optional<QString> readCaption(const Json& unread) {
  if (!unread.is_number_integer()) return std::nullopt;
  const auto n = jsonWhole(unread);
  if (!n) return std::nullopt;
  if (*n == 0) return QStringLiteral("прочитал(а) всё");
  return QStringLiteral("не прочитано: ") + QString::number(*n);
}

QString fedRoleName(const QString& role) {
  return role == QLatin1String("viewer") ? QStringLiteral("Просмотр") : QStringLiteral("Редактор");
}

QString fedProjectInviteLine(const QString& inviter, const QString& server, const QString& title) {
  return inviter + QStringLiteral(" (") + server + QStringLiteral(") приглашает в проект «") + title + u'»';
}

QString fedShareWarning(const QString& server) {
  return QStringLiteral("Копия этого чата будет храниться на сервере ") + server +
         QStringLiteral(". Когда участник отвечает своими моделями, сообщения и файлы чата уходят и его провайдерам "
                        "ИИ. После отзыва доступа сервер обязан удалить копию, но проверить это технически нельзя.");
}

QString fedProjectShareWarning(const QString& server) {
  return QStringLiteral("Копии всех чатов проекта, в том числе будущих, будут храниться на сервере ") + server +
         QStringLiteral(". Когда участник отвечает своими моделями, сообщения и файлы чата уходят и его провайдерам "
                        "ИИ. После отзыва доступа сервер обязан удалить копии, но проверить это технически нельзя.");
}

QString fedError(std::exception_ptr error, bool project) {
  static const QHash<QString, QString> texts = {
      {QStringLiteral("invalid_code"), QStringLiteral("Код не подходит. Проверьте, что он скопирован целиком")},
      {QStringLiteral("expired"), QStringLiteral("Срок действия истёк. Попросите новый код или ссылку")},
      {QStringLiteral("fingerprint_mismatch"), QStringLiteral("Это не тот сервер, который выдал код")},
      {QStringLiteral("bad_proof"), QStringLiteral("Сервер не подтвердил связь. Создайте новый код и попробуйте снова")},
      {QStringLiteral("peer_unreachable"), QStringLiteral("Сервер недоступен")},
      {QStringLiteral("peer_unavailable"), QStringLiteral("Сервер недоступен. Попробуйте позже")},
      {QStringLiteral("already_linked"), QStringLiteral("Этот сервер уже связан")},
      {QStringLiteral("user_unknown"), QStringLiteral("Такого пользователя на том сервере нет")},
      {QStringLiteral("unknown_server"), QStringLiteral("Сервер не связан с этим. Сначала администратор должен его связать")},
      {QStringLiteral("not_allowed"), QStringLiteral("Это запрещено настройками связи между серверами")},
      {QStringLiteral("share_out_forbidden"), QStringLiteral("Делиться чатами с другими серверами вам нельзя")},
      {QStringLiteral("invalid_link"), QStringLiteral("Ссылка не подходит. Проверьте, что она скопирована целиком")},
      {QStringLiteral("share_inactive"), QStringLiteral("Доступ к этому чату закрыт")},
      {QStringLiteral("federation_suspended"), QStringLiteral("Связь приостановлена — только чтение")},
      {QStringLiteral("federation_unavailable"), QStringLiteral("Сервер хозяина чата недоступен")},
      {QStringLiteral("sponsor_forbidden"),
       QStringLiteral("Связь с сервером не разрешает оплату ходов гостей, или вы не администратор")},
      {QStringLiteral("bad_models"), QStringLiteral("Выберите хотя бы одну модель")},
      {QStringLiteral("model_not_allowed"), QStringLiteral("Эту модель хозяин не разрешил — выберите другую")},
      {QStringLiteral("bad_limits"), QStringLiteral("Проверьте лимиты: ходов в день и долларов в месяц")},
      {QStringLiteral("media_not_supported"), QStringLiteral("Картинки, видео и звук за счёт хозяина пока недоступны")},
      {QStringLiteral("bad_sponsored"), QStringLiteral("Не получилось сохранить настройки. Проверьте их")},
      {QStringLiteral("sponsor_needs_editor"), QStringLiteral("Оплачивать ходы можно только гостю с ролью «Редактор»")},
      {QStringLiteral("sponsor_budget"), QStringLiteral("Бюджет хозяина исчерпан")},
      {QStringLiteral("sponsor_off"), QStringLiteral("Хозяин больше не оплачивает ваши ходы")},
      {QStringLiteral("not_author"), QStringLiteral("Менять можно только свои сообщения")},
      {QStringLiteral("not_last_message"), QStringLiteral("Изменить можно только своё последнее сообщение")},
      {QStringLiteral("not_supported"), QStringLiteral("Сервер этого чата пока не умеет правку и повтор")},
  };
  QString code;
  int status = 0;
  if (const auto e = failureAs<ApiError>(error)) {
    code = e->message;
    status = e->status;
  } else if (error) {
    code = failureText(error);
  }
  if (project && code == QLatin1String("not_supported")) return QStringLiteral("Этот сервер пока не принимает проекты");
  if (const auto it = texts.constFind(code); it != texts.constEnd()) return *it;
  if (status == 429) return QStringLiteral("Слишком часто. Подождите немного");
  return QStringLiteral("Не получилось. Попробуйте ещё раз");
}

}  // namespace sharing
