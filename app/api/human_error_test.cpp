#include "api/human_error.h"

#include "core/async_timeout.h"

#include <gtest/gtest.h>

#include <QSet>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "api/api_error.h"
#include "core/json.h"
#include "net/http_client.h"

namespace {

using net::HttpError;
using net::HttpErrorKind;

// Compared as UTF-8 so that failures print readable text.
std::string u8(const QString& s) { return s.toStdString(); }
QString qs(const char* s) { return QString::fromUtf8(s); }

constexpr const char* kGeneral = "Что-то пошло не так. Попробуйте ещё раз";
constexpr const char* kOffline = "Нет связи с сервером. Проверьте интернет";
constexpr const char* kTimeout = "Сервер долго не отвечает. Попробуйте ещё раз";
constexpr const char* kTls =
    "Не удалось установить защищённое соединение с сервером. Проверьте адрес сервера и дату на "
    "устройстве";
constexpr const char* kFormat = "Сервер ответил непонятно. Попробуйте ещё раз";
constexpr const char* kFile = "Не получилось прочитать или записать файл на этом устройстве";
constexpr const char* kUnavailable =
    "Сервер сейчас недоступен (обновляется?). Попробуйте через минуту";
constexpr const char* kTransferCut = "Оборвалась связь при передаче файла. Попробуйте ещё раз";
constexpr const char* kUpdateCut =
    "Не удалось скачать обновление: оборвалась связь. Попробуйте ещё раз";
constexpr const char* kUpdateFile =
    "Обновление не установилось: не получилось записать файлы на этом устройстве";

bool hasCyrillic(const QString& s) {
  for (QChar c : s)
    if ((c >= u'а' && c <= u'я') || (c >= u'А' && c <= u'Я') || c == u'ё' || c == u'Ё') return true;
  return false;
}

template <typename E>
std::exception_ptr thrown(E e) {
  return std::make_exception_ptr(std::move(e));
}

std::exception_ptr jsonParseError() {
  try {
    [[maybe_unused]] Json body = Json::parse("{\"detail\":");
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

std::exception_ptr jsonTypeError() {
  try {
    [[maybe_unused]] std::string text = Json(1).get<std::string>();
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

std::filesystem::filesystem_error fsError() {
  return std::filesystem::filesystem_error(
      "open", "/nowhere/file", std::make_error_code(std::errc::permission_denied));
}

std::system_error osError() {
  return std::system_error(std::make_error_code(std::errc::connection_reset), "recv");
}

HttpError httpError(HttpErrorKind kind) { return HttpError(kind, QStringLiteral("failed")); }

struct Thrown {
  const char* name;
  std::exception_ptr error;
  const char* expected;
};

}  // namespace

TEST(HumanDetail, StatusTableAppliesToCodesOutsideTheDetailTable) {
  struct Row {
    int status;
    const char* expected;
  };
  const Row rows[] = {
      {0, kOffline},
      {401, "Сессия истекла — войдите снова"},
      {403, "Это действие вам недоступно"},
      {404, "Не найдено: возможно, это уже удалили"},
      {408, kTimeout},
      {504, kTimeout},
      {409, "Сейчас так сделать нельзя. Обновите и попробуйте ещё раз"},
      {413, "Файл слишком большой"},
      {416, "Скачивание сбилось. Попробуйте ещё раз"},
      {400, "Сервер не принял запрос"},
      {422, "Сервер не принял запрос"},
      {429, "Слишком много запросов. Подождите минуту"},
      {502, kUnavailable},
      {503, kUnavailable},
      {500, "Ошибка на сервере. Попробуйте ещё раз"},
      {501, "Ошибка на сервере. Попробуйте ещё раз"},
      {599, "Ошибка на сервере. Попробуйте ещё раз"},
      {418, kGeneral},
      {200, kGeneral},
      {302, kGeneral},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    EXPECT_EQ(u8(humanDetail(QStringLiteral("session_closed"), r.status)), r.expected);
    // The same status carried by a local code.
    const QString numbered = QStringLiteral("http_%1").arg(r.status, 3, 10, QLatin1Char('0'));
    EXPECT_EQ(u8(humanDetail(numbered)), r.expected);
  }
  EXPECT_EQ(u8(humanDetail(QStringLiteral("session_closed"))), kGeneral);
}

TEST(HumanDetail, ExactTextsOfTheTable) {
  struct Row {
    const char* code;
    const char* text;
  };
  const Row rows[] = {
      {"password_change_required", "Смените временный пароль, чтобы продолжить"},
      {"no_agent_build", "На сервере ещё нет сборки агента"},
      {"turn_in_progress", "В этом чате ещё пишется ответ"},
      {"share", "Совместный доступ не найден"},
      {"federation_unavailable", "Сервер хозяина чата недоступен. Попробуйте позже"},
      {"share_inactive", "Доступ к этому чату закрыт"},
      {"share_revoked", "Хозяин закрыл доступ к этому чату"},
      {"featherless_unreachable", "Featherless не отвечает. Попробуйте чуть позже"},
      {"featherless_unavailable",
       "Featherless недоступен на этом сервере — сообщите администратору"},
      {"featherless_no_key", "Сначала подключите ключ Featherless"},
      {"featherless_unknown_model", "Такой модели нет в каталоге Featherless"},
      {"featherless_too_many", "Добавлено уже 200 моделей — уберите лишние"},
      {"featherless_not_added",
       "Эта модель Featherless не добавлена в ваш аккаунт — выберите другую"},
      {"machine_offline",
       "Машина с браузером сейчас не в сети — откройте её или дождитесь подключения"},
      {"too_many_uploads", "Слишком много неотправленных файлов. Отправьте или уберите часть"},
      {"too_many_attachments", "Слишком много вложений: в одном сообщении можно до 20 файлов"},
      {"file_too_large", "Файл больше 4 ГБ"},
      {"storage_full", "Место для файлов закончилось (15 ГБ). Удалите старые чаты с файлами"},
      {"not_found", "Не найдено: возможно, это уже удалили"},
      {"wrong_password", "Неверный пароль"},
      {"invalid_new_password", "Новый пароль должен отличаться от прежнего"},
      {"no_value", "У этой записи нет значения"},
      {"unauthenticated", "Сессия истекла — войдите снова"},
      {"device_key_mismatch", "Ключ безопасности устройства не совпал — войдите заново"},
      {"device_clock_skew", "Часы устройства спешат или отстают"},
      {"timeout", "Сервер долго не отвечает. Попробуйте ещё раз"},
      {"password_required", "Введите пароль аккаунта"},
      {"passkey_stepup_required", "Сначала подтвердите действие ключом Passkey"},
      {"qr_not_found", "QR-код не найден. Создайте новый"},
      {"qr_expired_or_invalid", "QR-код истёк. Создайте новый"},
      {"qr_already_used", "Этот QR-код уже использован. Создайте новый"},
      {"qr_code_not_ready", "Телефон ещё не закончил. Подождите и повторите"},
      {"qr_already_approved", "Уже подтверждено"},
      {"download failed", "Не удалось скачать файл. Попробуйте ещё раз"},
      {"upload_failed", "Файл не загрузился"},
      {"upload_lost", "Файл не успел загрузиться до закрытия приложения — приложите его заново"},
      {"offline", "Нет связи с сервером. Проверьте интернет"},
      {"bad_range", "Скачивание сбилось: сервер отдал файл не с того места. Попробуйте ещё раз"},
      {"incomplete", "Файл скачался не полностью: оборвалась связь. Попробуйте ещё раз"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(u8(humanDetail(qs(r.code))), r.text);
    // The table wins over any status.
    EXPECT_EQ(u8(humanDetail(qs(r.code), 500)), r.text);
  }

  const QString policy = humanDetail(QStringLiteral("password_policy"));
  EXPECT_TRUE(policy.startsWith(qs("Пароль слишком простой. От 8 знаков. Не подойдут имя входа или "
                                   "частое слово с цифрами (")))
      << u8(policy);
  const qsizetype keys = policy.indexOf(qs(") и клавиши подряд ("));
  const qsizetype example = policy.indexOf(qs("). Например: "));
  EXPECT_GT(keys, 0);
  EXPECT_GT(example, keys);
  EXPECT_GT(policy.size(), example + qs("). Например: ").size());
}

TEST(HumanDetail, TableHoldsEveryCodeOnceWithARussianText) {
  const auto& table = humanDetailTable();
  ASSERT_EQ(table.size(), 270);
  EXPECT_EQ(table.front().first, QStringLiteral("password_change_required"));
  EXPECT_EQ(table.back().first, QStringLiteral("google_failed"));
  QSet<QString> codes;
  for (const auto& [code, text] : table) {
    SCOPED_TRACE(u8(code));
    EXPECT_FALSE(codes.contains(code));
    codes.insert(code);
    EXPECT_TRUE(hasCyrillic(text)) << u8(text);
    EXPECT_EQ(u8(humanDetail(code, 401)), u8(text));
  }
  EXPECT_TRUE(codes.contains(QStringLiteral("download failed")));
  EXPECT_TRUE(codes.contains(QStringLiteral("invalid_live_voices.xai")));
}

TEST(HumanDetail, RouterKeyTextsNameTheProviderAndItsKeyPage) {
  const char* const providers[][2] = {
      {"featherless_", "Featherless"}, {"norvane_", "Norvane"}, {"orcarouter_", "OrcaRouter"},
      {"openrouter_", "OpenRouter"},   {"xai_", "xAI"},         {"gemini_", "Gemini"},
  };
  for (const auto& [prefix, name] : providers) {
    SCOPED_TRACE(prefix);
    const QString text = humanDetail(qs(prefix) + QStringLiteral("bad_key"));
    const QString lead = qs(name) + qs(" не принял ключ — проверьте его на ");
    ASSERT_TRUE(text.startsWith(lead)) << u8(text);
    ASSERT_TRUE(text.endsWith(qs(" → API Keys"))) << u8(text);
    const QString site = text.mid(lead.size()).chopped(qs(" → API Keys").size());
    EXPECT_TRUE(site.contains(u'.') && !site.contains(u' ')) << u8(site);
    for (const char* rest : {"unreachable", "unavailable"})
      EXPECT_TRUE(humanDetail(qs(prefix) + qs(rest)).contains(qs(name))) << rest;
  }
}

TEST(HumanDetail, RulesInOrder) {
  struct Row {
    const char* code;
    std::optional<int> status;
    const char* expected;
  };
  const Row rows[] = {
      // The status table for a code outside the detail table.
      {"session_closed", 401, "Сессия истекла — войдите снова"},
      // The detail table before the status.
      {"offline", 503, kOffline},
      // A numbered code ignores the status, and stops there.
      {"stream_502", std::nullopt, kUnavailable},
      {"stream_502", 401, kUnavailable},
      {"stream_502", 200, kUnavailable},
      {"http_418", 418, kGeneral},
      {"http_418", 500, kGeneral},
      {"http_000", 500, kOffline},
      // Not a numbered code: the digits must be three and end the code.
      {"http_5020", std::nullopt, kGeneral},
      {"http_502\n", std::nullopt, kGeneral},
      {"http_50", 404, "Не найдено: возможно, это уже удалили"},
      {"xhttp_502", std::nullopt, kGeneral},
      // A cut transfer.
      {"piece:3:crc", std::nullopt, kTransferCut},
      {"piece:", 401, kTransferCut},
      {"bad_offset", std::nullopt, kTransferCut},
      {"bad_offset 1024 != 2048", 416, kTransferCut},
      {"piece", std::nullopt, kGeneral},
      // A known code with a tail after ": ".
      {"share_inactive: Хозяин закрыл чат", std::nullopt,
       "Доступ к этому чату закрыт (Хозяин закрыл чат)"},
      {"share_inactive: closed by owner", 500, "Доступ к этому чату закрыт"},
      {"share_inactive: a: б", std::nullopt, "Доступ к этому чату закрыт (a: б)"},
      {"share_inactive: ", std::nullopt, "Доступ к этому чату закрыт"},
      {"share_inactive:closed", 403, "Это действие вам недоступно"},
      {"nope: share_inactive", std::nullopt, kGeneral},
      {": Ошибка", std::nullopt, ": Ошибка"},
      {"unknown_code: Ошибка", 500, "unknown_code: Ошибка"},
      // A Russian detail is shown as it stands, before the status.
      {"Файл уже удалён", 404, "Файл уже удалён"},
      {"Ёж", std::nullopt, "Ёж"},
      {"Hello, мир", std::nullopt, "Hello, мир"},
      // Nothing fits.
      {"", std::nullopt, kGeneral},
      {"", 404, "Не найдено: возможно, это уже удалили"},
      {"Ωmega", std::nullopt, kGeneral},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(u8(humanDetail(qs(r.code), r.status)), r.expected);
  }
}

TEST(HumanError, EachKindOfError) {
  const Thrown rows[] = {
      {"api error, code outside the table", thrown(ApiError(401, QStringLiteral("session_closed"))),
       "Сессия истекла — войдите снова"},
      {"api error, known code", thrown(ApiError(503, QStringLiteral("offline"))), kOffline},
      {"api error, Russian detail", thrown(ApiError(409, qs("Имя уже занято"))), "Имя уже занято"},
      {"api error, unknown status", thrown(ApiError(418, QStringLiteral("teapot"))), kGeneral},
      {"connect timeout", thrown(httpError(HttpErrorKind::ConnectTimeout)), kTimeout},
      {"total timeout", thrown(httpError(HttpErrorKind::TotalTimeout)), kTimeout},
      {"stream silence", thrown(TimeoutError()), kTimeout},
      {"tls", thrown(httpError(HttpErrorKind::Tls)), kTls},
      {"refused", thrown(httpError(HttpErrorKind::Refused)), kOffline},
      {"network", thrown(httpError(HttpErrorKind::Network)), kOffline},
      {"aborted", thrown(httpError(HttpErrorKind::Aborted)), kOffline},
      {"client closed", thrown(httpError(HttpErrorKind::ClientClosed)), kOffline},
      {"os error", thrown(osError()), kOffline},
      {"json parse error", jsonParseError(), kFormat},
      {"json type error", jsonTypeError(), kFormat},
      {"other format", thrown(FormatError("bad zip header")), kFormat},
      {"filesystem error", thrown(fsError()), kFile},
      {"our file error", thrown(FileError("cannot write cache")), kFile},
      {"Russian QString", thrown(qs("Чат уже удалён")), "Чат уже удалён"},
      {"Latin QString", thrown(QStringLiteral("chat gone")), kGeneral},
      {"Russian std::string", thrown(std::string("Папка пуста")), "Папка пуста"},
      {"Russian const char*", thrown<const char*>("Нет места"), "Нет места"},
      {"Russian what()", thrown(std::runtime_error("Ключ не найден")), "Ключ не найден"},
      {"Latin what()", thrown(std::logic_error("boom")), kGeneral},
      {"bad_alloc", thrown(std::bad_alloc()), kGeneral},
      {"int", thrown(42), kGeneral},
      {"null", std::exception_ptr(), kGeneral},
  };
  for (const Thrown& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(u8(humanError(r.error)), r.expected);
    // The same through a caught reference.
    if (!r.error) continue;
    try {
      std::rethrow_exception(r.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(u8(humanError(e)), r.expected);
    } catch (...) {
      continue;  // a thrown value that is no exception has no reference form
    }
  }
}

// What a thrown value means for code, whatever its sentence says.
TEST(HumanError, AFailureHasAKindBesideItsSentence) {
  struct Row {
    const char* name;
    std::exception_ptr error;
    FailureKind kind;
  };
  const Row rows[] = {
      {"no connection", thrown(httpError(HttpErrorKind::Network)), FailureKind::offline},
      {"time-out", thrown(httpError(HttpErrorKind::TotalTimeout)), FailureKind::offline},
      {"stream silence", thrown(TimeoutError()), FailureKind::offline},
      {"offline code", thrown(ApiError(0, QStringLiteral("offline"))), FailureKind::offline},
      {"cut transfer", thrown(ApiError(0, QStringLiteral("piece: 3"))), FailureKind::offline},
      {"server restarting", thrown(ApiError(503, QStringLiteral("maintenance"))),
       FailureKind::offline},
      {"numbered local code", thrown(ApiError(0, QStringLiteral("http_502"))),
       FailureKind::offline},
      {"too large by status", thrown(ApiError(413, QStringLiteral("whatever"))),
       FailureKind::tooLarge},
      {"too large by code", thrown(ApiError(400, QStringLiteral("file_too_large"))),
       FailureKind::tooLarge},
      // A detail with a tail is the kind its sentence says.
      {"offline code with a tail", thrown(ApiError(500, QStringLiteral("offline: no route"))),
       FailureKind::offline},
      {"time-out code with a tail", thrown(ApiError(500, QStringLiteral("timeout: 30 s"))),
       FailureKind::offline},
      {"too large code with a tail", thrown(ApiError(400, QStringLiteral("file_too_large: 5 GB"))),
       FailureKind::tooLarge},
      {"an unknown code's tail", thrown(ApiError(500, QStringLiteral("boom: offline"))),
       FailureKind::other},
      {"refused", thrown(ApiError(403, QStringLiteral("owner_only"))), FailureKind::refused},
      {"server fault", thrown(ApiError(500, QStringLiteral("boom"))), FailureKind::other},
      {"tls", thrown(httpError(HttpErrorKind::Tls)), FailureKind::other},
      {"Russian text that reads like offline", thrown(qs("Нет связи с сервером.")),
       FailureKind::other},
      {"null", std::exception_ptr(), FailureKind::other},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(failureKind(r.error), r.kind);
  }
}

TEST(HumanUpdateError, EachKindOfError) {
  const std::string failed = "Обновление не установилось. ";
  const Thrown rows[] = {
      {"Russian text", thrown(qs("Файл обновления повреждён")), "Файл обновления повреждён"},
      {"Russian what()", thrown(std::runtime_error("Подпись не сошлась")), "Подпись не сошлась"},
      {"Latin text", thrown(std::string("checksum mismatch")),
       "Обновление не установилось. Что-то пошло не так. Попробуйте ещё раз"},
      {"stalled download", thrown(httpError(HttpErrorKind::TotalTimeout)), kUpdateCut},
      {"silent download", thrown(TimeoutError()), kUpdateCut},
      {"connect timeout", thrown(httpError(HttpErrorKind::ConnectTimeout)), kUpdateCut},
      {"refused", thrown(httpError(HttpErrorKind::Refused)), kUpdateCut},
      {"network", thrown(httpError(HttpErrorKind::Network)), kUpdateCut},
      {"aborted", thrown(httpError(HttpErrorKind::Aborted)), kUpdateCut},
      {"client closed", thrown(httpError(HttpErrorKind::ClientClosed)), kUpdateCut},
      {"api 0", thrown(ApiError(0, QStringLiteral("x"))), kUpdateCut},
      {"api 408", thrown(ApiError(408, QStringLiteral("x"))), kUpdateCut},
      {"api 416", thrown(ApiError(416, QStringLiteral("bad_range"))), kUpdateCut},
      {"api 504", thrown(ApiError(504, QStringLiteral("x"))), kUpdateCut},
      {"download failed", thrown(ApiError(500, QStringLiteral("download failed"))), kUpdateCut},
      {"piece", thrown(ApiError(200, QStringLiteral("piece:4:sha"))), kUpdateCut},
      {"bad offset", thrown(ApiError(200, QStringLiteral("bad_offset"))), kUpdateCut},
      {"filesystem error", thrown(fsError()), kUpdateFile},
      {"our file error", thrown(FileError("rename failed")), kUpdateFile},
  };
  for (const Thrown& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(u8(humanUpdateError(r.error)), r.expected);
  }

  // The rest: the general sentence after the update prefix.
  const Thrown rest[] = {
      {"api 403", thrown(ApiError(403, QStringLiteral("no_such_code"))),
       "Это действие вам недоступно"},
      {"api 500 known", thrown(ApiError(500, QStringLiteral("storage_full"))),
       "Место для файлов закончилось (15 ГБ). Удалите старые чаты с файлами"},
      {"tls", thrown(httpError(HttpErrorKind::Tls)), kTls},
      {"os error", thrown(osError()), kOffline},
      {"format", jsonParseError(), kFormat},
      {"int", thrown(7), kGeneral},
  };
  for (const Thrown& r : rest) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(u8(humanUpdateError(r.error)), failed + r.expected);
  }
  EXPECT_EQ(u8(humanUpdateError(httpError(HttpErrorKind::TotalTimeout))), kUpdateCut);
  EXPECT_EQ(u8(humanUpdateError(osError())), failed + kOffline);
}
