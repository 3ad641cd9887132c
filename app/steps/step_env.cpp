#include "steps/step_env.h"

#include <limits>
#include <stdexcept>

#include <QLabel>
#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"

namespace {

QString rollbackPath(const QString& id) {
  return QStringLiteral("/v1/actions/") + pathSegment(id) + QStringLiteral("/rollback");
}

// A count of a rollback answer: absent or null is 0, a number its whole part.
qint64 countOf(const Json& answer, const char* key) {
  const Json* v = jsonFind(answer, key);
  if (!v || v->is_null()) return 0;
  if (!v->is_number()) throw std::invalid_argument(std::string("rollback: \"") + key + "\" is not a number");
  if (auto whole = jsonWhole(*v)) return *whole;
  return v->get<double>() < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

void requireObject(const Json& answer) {
  if (!answer.is_object()) throw std::invalid_argument("rollback: the answer is not an object");
}

// The preview's answer was not one: the server may have rolled back already.
struct NotPreview : std::runtime_error {
  NotPreview() : std::runtime_error("rollback: the answer is not a preview") {}
};

QCoro::Task<Json> post(std::weak_ptr<Api> weak, QString path, std::optional<Json> body) {
  auto api = weak.lock();
  if (!api) throw std::runtime_error("signed out");
  auto call = api->call(QStringLiteral("POST"), std::move(path), std::move(body));
  co_return co_await std::move(call);
}

}  // namespace

QString rollbackWhy(std::exception_ptr error) {
  QString detail;
  if (auto api = failureAs<ApiError>(error)) detail = api->message;
  else detail = failureText(error);
  if (detail.contains(QLatin1String("turn_in_progress")))
    return QStringLiteral("В этом чате идёт ответ: дождитесь его окончания.");
  if (detail.contains(QLatin1String("read_only"))) return QStringLiteral("В этом чате у вас нет права менять файлы.");
  if (failureAs<NotPreview>(error))
    return QStringLiteral("Сервер не подтвердил, что это только проверка: файлы могли уже вернуться к состоянию до шага.");
  return humanError(error);
}

StepEnv StepEnv::of(SessionFace session, QWidget* host, std::shared_ptr<StepStates> states) {
  StepEnv env;
  std::weak_ptr<Api> api = session.api();
  env.states = states ? std::move(states) : std::make_shared<StepStates>();
  env.say = [session](const QString& text, NoticeMark mark) { session.say(text, mark); };
  const auto say = env.say;
  env.loadOutput = [api](QString id) -> QCoro::Task<Json> {
    auto live = api.lock();
    if (!live) throw std::runtime_error("signed out");
    auto call = live->call(QStringLiteral("GET"), QStringLiteral("/v1/actions/") + pathSegment(id) + QStringLiteral("/output"));
    Json answer = co_await std::move(call);
    if (!answer.is_object()) throw std::invalid_argument("output: the answer is not an object");
    co_return answer;
  };
  env.rollback = [api, say](QString id) -> QCoro::Task<bool> {
    try {
      auto call = post(api, rollbackPath(id), std::nullopt);
      const Json answer = co_await std::move(call);
      requireObject(answer);
      const qint64 restored = countOf(answer, "restored"), removed = countOf(answer, "removed");
      say(QStringLiteral("Файлы возвращены: восстановлено ") + QString::number(restored) + QStringLiteral(", удалено ") +
              QString::number(removed), {});
      co_return true;
    } catch (...) {
      say(QStringLiteral("Не получилось откатить файлы. ") + rollbackWhy(std::current_exception()), failureKind(std::current_exception()));
    }
    co_return false;
  };
  env.dryRunRollback = [api, say](QString id) -> QCoro::Task<std::optional<RollbackCounts>> {
    try {
      auto call = post(api, rollbackPath(id), Json{{"dry_run", true}});
      const Json answer = co_await std::move(call);
      requireObject(answer);
      // Only a confirmed preview is one; anything else may have changed the folder.
      if (!jsonTrue(answer, "dry_run")) throw NotPreview();
      co_return RollbackCounts{countOf(answer, "removed"), countOf(answer, "restored")};
    } catch (...) {
      say(QStringLiteral("Не получилось откатить файлы. ") + rollbackWhy(std::current_exception()), failureKind(std::current_exception()));
    }
    co_return std::nullopt;
  };
  env.undoRollback = [api, say](QString id) -> QCoro::Task<bool> {
    try {
      auto call = post(api, rollbackPath(id), Json{{"to", "undo"}});
      const Json answer = co_await std::move(call);
      requireObject(answer);
      const qint64 restored = countOf(answer, "restored"), removed = countOf(answer, "removed");
      say(QStringLiteral("Откат отменён: восстановлено ") + QString::number(restored) + QStringLiteral(", удалено ") +
              QString::number(removed), {});
      co_return true;
    } catch (...) {
      say(QStringLiteral("Не получилось отменить откат. ") + rollbackWhy(std::current_exception()), failureKind(std::current_exception()));
    }
    co_return false;
  };
  env.loadRequest = [api](QString id) -> QCoro::Task<Json> {
    auto live = api.lock();
    if (!live) throw std::runtime_error("signed out");
    auto call = live->call(QStringLiteral("GET"), QStringLiteral("/v1/actions/") + pathSegment(id) + QStringLiteral("/request"));
    co_return co_await std::move(call);
  };
  QPointer<QWidget> where(host);
  env.showText = [where](QString title, QString text) {
    if (!where) return;
    AppModalBuilder build = [title, text](AppModalHost* host) -> QWidget* {
      auto* close = new AppButton(QStringLiteral("Закрыть"), [host] { host->close(true); }, AppButtonKind::text,
                                  AppButtonSize::lg);
      close->setObjectName(QStringLiteral("whole-close"));
      auto* body = new QLabel(text);
      body->setObjectName(QStringLiteral("whole-text"));
      body->setWordWrap(true);
      body->setTextFormat(Qt::PlainText);
      body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      TextStyle code = AppText::code();
      code.size = 12;
      body->setFont(code.font());
      QPalette palette = body->palette();
      palette.setColor(QPalette::WindowText, AppTokens::of(host).text);
      body->setPalette(palette);
      AppDialog::Options o;
      o.title = title;
      o.content = body;
      o.actions = {close};
      o.width = 400;
      return new AppDialog(std::move(o), host);
    };
    platform::quietly([](QPointer<QWidget> where, AppModalBuilder build) -> QCoro::Task<> {
      if (!where) co_return;
      auto show = showAppDialog<bool>(where, std::move(build));
      co_await std::move(show);
    }(where, std::move(build)));
  };
  env.confirm = [where](QString title, QString message, QString confirm) -> QCoro::Task<bool> {
    if (!where) co_return false;
    auto ask = AppDialog::confirm(where, std::move(message), std::move(confirm), std::move(title),
                                  QStringLiteral("Отмена"), true);
    co_return co_await std::move(ask);
  };
  return env;
}
