#include "api/human_error.h"

#include <QHash>
#include <QRegularExpression>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "api/api_error.h"
#include "core/async_timeout.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/json.h"
#include "net/http_client.h"

namespace {

const QString kGeneral = QStringLiteral("Что-то пошло не так. Попробуйте ещё раз");
const QString kTimeout = QStringLiteral("Сервер долго не отвечает. Попробуйте ещё раз");
const QString kOffline = failureLine(FailureKind::offline);
const QString kTls = QStringLiteral(
    "Не удалось установить защищённое соединение с сервером. Проверьте адрес сервера и дату на "
    "устройстве");
const QString kFormat = QStringLiteral("Сервер ответил непонятно. Попробуйте ещё раз");
const QString kFile =
    QStringLiteral("Не получилось прочитать или записать файл на этом устройстве");
const QString kTransferCut =
    QStringLiteral("Оборвалась связь при передаче файла. Попробуйте ещё раз");
const QString kUpdateCut =
    QStringLiteral("Не удалось скачать обновление: оборвалась связь. Попробуйте ещё раз");
const QString kUpdateFile =
    QStringLiteral("Обновление не установилось: не получилось записать файлы на этом устройстве");

struct DetailEntry {
  const char* code;
  const char16_t* text;
};

// Where the model routers and providers keep their API keys; the "bad_key"
// texts send the user there.
#define FEATHERLESS_KEYS u"featherless.ai/account/api-keys"
#define NORVANE_KEYS u"norvane.ai/cabinet/keys"
#define ORCAROUTER_KEYS u"orcarouter.ai/keys"
#define OPENROUTER_KEYS u"openrouter.ai/keys"
#define XAI_KEYS u"console.x.ai"
#define GEMINI_KEYS u"aistudio.google.com/apikey"

// Server detail codes and local codes of the transports.
constexpr DetailEntry kDetailTable[] = {
    {"password_change_required", u"Смените временный пароль, чтобы продолжить"},
    {"administrator_protected", u"Учётная запись администратора защищена — её нельзя изменить"},
    {"sharing_risk_confirmation",
     u"Подтвердите, что понимаете риски совместного доступа, и повторите"},
    {"sharing_name_collision",
     u"У получателя уже есть чат с таким названием — переименуйте свой и повторите"},
    {"sharing_tools",
     u"В этом чате включены инструменты, с которыми делиться нельзя — отключите их и повторите"},
    {"sharing_self", u"Нельзя поделиться с самим собой — выберите другого получателя"},
    {"admin_only_recipient",
     u"Поделиться с этим получателем может только администратор — обратитесь к нему"},
    {"recipient_no_velmora", u"У получателя нет аккаунта Velmora — сначала пригласите его"},
    {"unknown_grant", u"Такой доступ не найден — обновите список и повторите"},
    {"no_agent_build", u"На сервере ещё нет сборки агента"},
    {"project_tree_cycle",
     u"Проект нельзя вложить в самого себя — выберите другой родительский проект"},
    {"project_tree_depth", u"Слишком глубокая вложенность проектов — выберите проект уровнем выше"},
    {"parent_archived", u"Родительский проект в архиве — сначала верните его из архива"},
    {"telegram_no_bot", u"Бот Telegram не подключён — сначала добавьте его"},
    {"telegram_bad_token", u"Telegram не принял токен бота — проверьте его у @BotFather"},
    {"telegram_unreachable", u"Telegram не отвечает. Попробуйте чуть позже"},
    {"assistant_off", u"Ассистент выключен — включите его в настройках"},
    {"invalid_dreaming",
     u"Настройки ночных размышлений ассистента не подошли — проверьте их и сохраните снова"},
    {"assistant_disabled", u"Ассистент отключён на этом сервере — сообщите администратору"},
    {"invalid_sources.mcp.read_only",
     u"Неверная настройка «только чтение» у источника MCP — проверьте её"},
    {"geo_off", u"Геолокация выключена — включите её в настройках ассистента"},
    {"invalid_at", u"Неверное время — выберите дату и время заново"},
    {"invalid_source", u"Неверный источник — выберите другой"},
    {"invalid_duty", u"Неверные настройки обязанности — проверьте их и сохраните снова"},
    {"invalid_duty.on", u"Неверное условие запуска обязанности — проверьте его"},
    {"invalid_duty.every_min", u"Неверный интервал обязанности — укажите его в минутах"},
    {"invalid_duty.checklist", u"Неверный список пунктов обязанности — исправьте его"},
    {"invalid_geo_on", u"Неверная настройка геолокации — обновите и попробуйте ещё раз"},
    {"invalid_lat", u"Неверная широта — укажите число от -90 до 90"},
    {"invalid_lon", u"Неверная долгота — укажите число от -180 до 180"},
    {"invalid_geo", u"Неверное место — выберите его на карте заново"},
    {"invalid_notify_mode", u"Неверный способ уведомлений — выберите другой"},
    {"invalid_weekly_report", u"Неверные настройки недельного отчёта — проверьте их"},
    {"invalid_title", u"Неверное название — введите другое"},
    {"invalid_command", u"Неверная команда — проверьте её"},
    {"invalid_args", u"Неверные аргументы команды — проверьте их"},
    {"invalid_every_sec", u"Неверный интервал — укажите его в секундах"},
    {"invalid_until", u"Неверный срок окончания — выберите другую дату"},
    {"invalid_url", u"Неверный адрес — проверьте ссылку"},
    {"invalid_match", u"Неверное условие срабатывания — проверьте его"},
    {"monitor_limit", u"Наблюдений уже слишком много — удалите ненужные"},
    {"webhook_limit", u"Вебхуков уже слишком много — удалите ненужные"},
    {"invalid_hook_name", u"Неверное имя вебхука — введите другое"},
    {"invalid_hook_signature", u"Подпись вебхука не сошлась — проверьте секрет"},
    {"invalid_hook_mode", u"Неверный режим вебхука — выберите другой"},
    {"invalid_hook_filter", u"Неверный фильтр вебхука — проверьте его"},
    {"invalid_hook_template", u"Неверный шаблон вебхука — исправьте его"},
    {"contact_limit", u"Контактов уже слишком много — удалите ненужные"},
    {"invalid_contact_name", u"Неверное имя контакта — введите другое"},
    {"request_decided", u"По этому запросу уже приняли решение — обновите список"},
    {"invalid_accept", u"Ответ на запрос не принят — обновите и попробуйте ещё раз"},
    {"invalid_hook_rate", u"Неверный предел частоты вебхука — укажите другое число"},
    {"invalid_hook_enabled", u"Не удалось переключить вебхук — обновите и попробуйте ещё раз"},
    {"invalid_hook_preset", u"Такой заготовки вебхука нет — выберите другую"},
    {"too_often", u"Слишком часто. Подождите немного и повторите"},
    {"invalid_fix", u"Исправление не подошло — обновите и попробуйте ещё раз"},
    {"invalid_skill_format", u"Неверный формат навыка — проверьте файл навыка"},
    {"speech_unavailable", u"Распознавание речи сейчас недоступно. Попробуйте позже"},
    {"speech_failed", u"Не удалось распознать речь. Попробуйте ещё раз"},
    {"speech_busy", u"Распознавание речи занято. Попробуйте через минуту"},
    {"not_audio", u"Это не аудиозапись — выберите другой файл"},
    {"turn_in_progress", u"В этом чате ещё пишется ответ"},
    {"no_checkpoint", u"Точка возврата не найдена — откатить чат к ней нельзя"},
    {"no_undo", u"Отменять нечего — обновите чат"},
    {"origins", u"Запрос пришёл с неразрешённого адреса — откройте приложение заново"},
    {"roadmap_changed", u"План уже изменился — обновите и попробуйте ещё раз"},
    {"try_again", u"Не получилось. Попробуйте ещё раз"},
    {"invalid_text_too_long", u"Сообщение слишком длинное — сократите его"},
    {"invalid_text", u"Текст сообщения не принят — измените его и отправьте снова"},
    {"invalid_model", u"Такой модели нет — выберите другую"},
    {"invalid_effort", u"Неверный уровень размышлений — выберите другой"},
    {"invalid_attachments", u"Вложения не приняты — приложите их заново"},
    {"invalid_empty", u"Сообщение пустое — напишите текст или приложите файл"},
    {"invalid_upload_interrupted", u"Загрузка файла прервалась — приложите его заново"},
    {"invalid_path", u"Неверный путь к файлу — проверьте его"},
    {"invalid_sha", u"Файл уже изменился — обновите и попробуйте ещё раз"},
    {"invalid_query", u"Неверный поисковый запрос — измените его"},
    {"invalid_entry", u"Неверная запись — обновите и попробуйте ещё раз"},
    {"invalid_reply_to", u"Сообщение, на которое вы отвечаете, не найдено — выберите другое"},
    {"invalid_token_name", u"Неверное имя токена — введите другое"},
    {"thread_archived", u"Чат в архиве — верните его из архива, чтобы продолжить"},
    {"nothing_to_retry", u"Повторять нечего — отправьте новое сообщение"},
    {"invalid_effort_unsupported",
     u"Эта модель не умеет менять уровень размышлений — выберите другую"},
    {"agent_needs_claude", u"Агенту нужна модель Claude — выберите её"},
    {"model_forbidden", u"Эта модель вам недоступна — выберите другую"},
    {"sponsor_budget",
     u"Бюджет, выделенный на вас, закончился — обратитесь к тому, кто оплачивает доступ"},
    {"not_author", u"Менять можно только свои сообщения"},
    {"not_last_message", u"Изменить можно только последнее сообщение"},
    {"not_supported", u"Это здесь не поддерживается"},
    {"sponsor_off", u"Оплата вашего доступа отключена — обратитесь к тому, кто его оплачивал"},
    {"model_not_allowed", u"Эту модель здесь использовать нельзя — выберите другую"},
    {"tool_forbidden", u"Этот инструмент вам недоступен"},
    {"owner_only", u"Это может сделать только владелец"},
    {"share", u"Совместный доступ не найден"},
    {"federation_suspended", u"Связь с сервером хозяина чата приостановлена. Попробуйте позже"},
    {"federation_unavailable", u"Сервер хозяина чата недоступен. Попробуйте позже"},
    {"peer_unavailable", u"Другой сервер сейчас недоступен. Попробуйте позже"},
    {"unknown_server", u"Такой сервер не известен — проверьте адрес"},
    {"share_inactive", u"Доступ к этому чату закрыт"},
    {"share_revoked", u"Хозяин закрыл доступ к этому чату"},
    {"share_declined", u"Приглашение в этот чат отклонено"},
    {"share_left", u"Вы вышли из этого чата"},
    {"share_expired", u"Срок доступа к этому чату истёк — попросите хозяина открыть его снова"},
    {"invalid_link", u"Ссылка неверна или устарела — попросите новую"},
    {"federated_shadow", u"Этот чат живёт на другом сервере — изменить его здесь нельзя"},
    {"invalid_permission_apple_consent_required",
     u"Нужно ваше согласие на доступ к календарю Apple — подтвердите его"},
    {"permission_apple_connection_changed",
     u"Подключение к календарю Apple изменилось — подключите его заново"},
    {"permission_apple_not_selected", u"Календарь Apple не выбран — выберите его в настройках"},
    {"permission_apple_unavailable", u"Календарь Apple сейчас недоступен. Попробуйте позже"},
    {"permission_calendar_provider_changed", u"Сервис календаря сменился — выдайте доступ заново"},
    {"permission_calendar_provider_required", u"Сначала подключите календарь"},
    {"permission_calendar_unavailable", u"Календарь сейчас недоступен. Попробуйте позже"},
    {"featherless_bad_key",
     u"Featherless не принял ключ — проверьте его на " FEATHERLESS_KEYS u" → API Keys"},
    {"featherless_unreachable", u"Featherless не отвечает. Попробуйте чуть позже"},
    {"featherless_unavailable",
     u"Featherless недоступен на этом сервере — сообщите администратору"},
    {"featherless_no_key", u"Сначала подключите ключ Featherless"},
    {"featherless_unknown_model", u"Такой модели нет в каталоге Featherless"},
    {"featherless_too_many", u"Добавлено уже 200 моделей — уберите лишние"},
    {"featherless_not_added",
     u"Эта модель Featherless не добавлена в ваш аккаунт — выберите другую"},
    {"norvane_bad_key", u"Norvane не принял ключ — проверьте его на " NORVANE_KEYS u" → API Keys"},
    {"norvane_unreachable", u"Norvane не отвечает. Попробуйте чуть позже"},
    {"norvane_unavailable", u"Norvane недоступен на этом сервере — сообщите администратору"},
    {"norvane_no_key", u"Сначала подключите ключ Norvane"},
    {"norvane_unknown_model", u"Такой модели нет в каталоге Norvane"},
    {"norvane_too_many", u"В Norvane добавлено уже 200 моделей — уберите лишние"},
    {"norvane_non_chat", u"Эта модель Norvane не подходит для чата — выберите другую"},
    {"norvane_not_added", u"Эта модель Norvane не добавлена в ваш аккаунт — выберите другую"},
    {"orcarouter_bad_key",
     u"OrcaRouter не принял ключ — проверьте его на " ORCAROUTER_KEYS u" → API Keys"},
    {"orcarouter_unreachable", u"OrcaRouter не отвечает. Попробуйте чуть позже"},
    {"orcarouter_unavailable", u"OrcaRouter недоступен на этом сервере — сообщите администратору"},
    {"orcarouter_no_key", u"Сначала подключите ключ OrcaRouter"},
    {"orcarouter_unknown_model", u"Такой модели нет в каталоге OrcaRouter"},
    {"orcarouter_too_many", u"В OrcaRouter добавлено уже 200 моделей — уберите лишние"},
    {"orcarouter_not_added", u"Эта модель OrcaRouter не добавлена в ваш аккаунт — выберите другую"},
    {"openrouter_bad_key",
     u"OpenRouter не принял ключ — проверьте его на " OPENROUTER_KEYS u" → API Keys"},
    {"openrouter_unreachable", u"OpenRouter не отвечает. Попробуйте чуть позже"},
    {"openrouter_unavailable", u"OpenRouter недоступен на этом сервере — сообщите администратору"},
    {"openrouter_no_key", u"Сначала подключите ключ OpenRouter"},
    {"openrouter_unknown_model", u"Такой модели нет в каталоге OpenRouter"},
    {"openrouter_too_many", u"В OpenRouter добавлено уже 200 моделей — уберите лишние"},
    {"openrouter_not_added", u"Эта модель OpenRouter не добавлена в ваш аккаунт — выберите другую"},
    {"xai_bad_key", u"xAI не принял ключ — проверьте его на " XAI_KEYS u" → API Keys"},
    {"xai_unreachable", u"xAI не отвечает. Попробуйте чуть позже"},
    {"xai_unavailable", u"xAI недоступен на этом сервере — сообщите администратору"},
    {"invalid_ws_url", u"Неверный адрес WebSocket — проверьте его"},
    {"invalid_domain", u"Неверный домен — проверьте его"},
    {"invalid_login", u"Неверное имя входа — проверьте его"},
    {"invalid_auth_user", u"Неверный пользователь для авторизации — проверьте его"},
    {"invalid_password", u"Пароль не подходит — проверьте его"},
    {"invalid_caller_number", u"Неверный номер звонящего — проверьте его"},
    {"invalid_stun", u"Неверный адрес STUN-сервера — проверьте его"},
    {"invalid_max_minutes", u"Неверная длительность звонка — укажите другое число минут"},
    {"invalid_voice_provider", u"Такого голосового сервиса нет — выберите другой"},
    {"phone_unavailable", u"Звонки сейчас недоступны. Попробуйте позже"},
    {"gemini_bad_key", u"Gemini не принял ключ — проверьте его на " GEMINI_KEYS u" → API Keys"},
    {"gemini_unreachable", u"Gemini не отвечает. Попробуйте чуть позже"},
    {"gemini_unavailable", u"Gemini недоступен на этом сервере — сообщите администратору"},
    {"invalid_live_voices", u"Голоса не подошли — выберите их заново"},
    {"invalid_live_voices.gemini", u"Такого голоса Gemini нет — выберите другой"},
    {"invalid_live_voices.openai", u"Такого голоса OpenAI нет — выберите другой"},
    {"invalid_live_voices.xai", u"Такого голоса xAI нет — выберите другой"},
    {"live_no_key", u"Для живого голоса нужен ключ — сначала подключите его"},
    {"subscription_denied", u"Ваша подписка этого не позволяет — смените тариф"},
    {"live_consent", u"Сначала дайте согласие на живой голос"},
    {"live_limit", u"Время живого голоса закончилось. Попробуйте позже"},
    {"invalid_key", u"Неверный ключ — проверьте его"},
    {"invalid_low_usd", u"Неверный порог баланса — укажите сумму в долларах"},
    {"invalid_label", u"Неверная подпись — введите другую"},
    {"invalid_icon", u"Такого значка нет — выберите другой"},
    {"invalid_color", u"Такого цвета нет — выберите другой"},
    {"unsupported_format", u"Этот формат не поддерживается — выберите другой файл"},
    {"agent_unavailable", u"Агент сейчас недоступен — проверьте, что он запущен"},
    {"not_waiting", u"Здесь уже ничего не ждёт ответа — обновите чат"},
    {"no_handoff", u"Передача управления не найдена — обновите чат"},
    {"machine_unsupported", u"Эта машина так не умеет — обновите на ней агента"},
    {"machine_offline",
     u"Машина с браузером сейчас не в сети — откройте её или дождитесь подключения"},
    {"browser_unavailable", u"Браузер сейчас недоступен. Попробуйте позже"},
    {"browser_failed", u"Браузер не справился с действием. Попробуйте ещё раз"},
    {"bad_input", u"Ввод не принят — проверьте его и повторите"},
    {"browser_busy", u"Браузер занят другой задачей. Подождите и повторите"},
    {"browser_rate_limited", u"Слишком много действий в браузере. Подождите минуту"},
    {"handoff_input_limit", u"Слишком длинный ввод — сократите его"},
    {"value_required", u"Введите значение"},
    {"nothing_to_regenerate", u"Пересоздавать нечего — отправьте новое сообщение"},
    {"not_editable", u"Это нельзя изменить"},
    {"too_many_uploads", u"Слишком много неотправленных файлов. Отправьте или уберите часть"},
    {"too_many_attachments", u"Слишком много вложений: в одном сообщении можно до 20 файлов"},
    {"file_too_large", u"Файл больше 4 ГБ"},
    {"body_too_large", u"Запрос слишком большой — сократите его"},
    {"storage_full", u"Место для файлов закончилось (15 ГБ). Удалите старые чаты с файлами"},
    {"attachment_unavailable", u"Вложение недоступно: возможно, его уже удалили"},
    {"attachment_sent", u"Это вложение уже отправлено"},
    {"no_upload", u"Загрузка не найдена — приложите файл заново"},
    {"bad_length", u"Размер файла не сошёлся — приложите его заново"},
    {"not_found", u"Не найдено: возможно, это уже удалили"},
    {"main_moved", u"Основная ветка уже изменилась — обновите и попробуйте ещё раз"},
    {"listed_package", u"Пакет опубликован в каталоге — сначала уберите его оттуда"},
    {"wrong_password", u"Неверный пароль"},
    {"password_policy",
     u"Пароль слишком простой. От 8 знаков. Не подойдут имя входа или частое слово с цифрами "
     u"(password123, summer2024) и клавиши подряд (qwerty, 1q2w3e4r). Например: tiger-Lamp-57"},
    {"invalid_new_password", u"Новый пароль должен отличаться от прежнего"},
    {"no_value", u"У этой записи нет значения"},
    {"name_taken", u"Это имя уже занято — выберите другое"},
    {"too_many_installs", u"Установок уже слишком много — удалите ненужные"},
    {"no_public_url", u"У сервера нет публичного адреса — сообщите администратору"},
    {"install_running", u"Установка ещё идёт. Подождите, пока она закончится"},
    {"too_many_devices", u"Устройств уже слишком много — отключите ненужные"},
    {"task_not_finished", u"Задача ещё не закончилась. Подождите и повторите"},
    {"deploy_failed", u"Развернуть не удалось. Попробуйте ещё раз"},
    {"deploy_via_gitlab",
     u"Этот проект разворачивается через GitLab — запустите развёртывание там"},
    {"unauthenticated", u"Сессия истекла — войдите снова"},
    {"device_key_mismatch", u"Ключ безопасности устройства не совпал — войдите заново"},
    {"device_clock_skew", u"Часы устройства спешат или отстают"},
    {"timeout", u"Сервер долго не отвечает. Попробуйте ещё раз"},
    {"password_required", u"Введите пароль аккаунта"},
    {"passkey_stepup_required", u"Сначала подтвердите действие ключом Passkey"},
    {"passkey_limit_reached", u"Ключей Passkey уже слишком много — удалите ненужные"},
    {"passkey_already_registered", u"Этот ключ Passkey уже добавлен"},
    {"chip_keys_disabled", u"Ключи на чипе отключены на этом сервере — войдите другим способом"},
    {"passkey_not_configured",
     u"Ключи Passkey на этом сервере не настроены — сообщите администратору"},
    {"passkey_not_found", u"Ключ Passkey не найден — войдите другим способом"},
    {"no_domain_passkey_enrolled",
     u"Для этого сервера у вас нет ключа Passkey — сначала добавьте его"},
    {"qr_not_found", u"QR-код не найден. Создайте новый"},
    {"qr_expired_or_invalid", u"QR-код истёк. Создайте новый"},
    {"qr_already_used", u"Этот QR-код уже использован. Создайте новый"},
    {"qr_code_not_ready", u"Телефон ещё не закончил. Подождите и повторите"},
    {"qr_already_approved", u"Уже подтверждено"},
    {"invalid_challenge", u"Запрос на вход устарел — начните заново"},
    {"invalid_passkey_assertion", u"Ключ Passkey не подтвердил вход — попробуйте ещё раз"},
    {"unknown_passkey", u"Сервер не знает этот ключ Passkey — войдите другим способом"},
    {"cloned_authenticator", u"Ключ Passkey похож на копию — удалите его и добавьте заново"},
    {"download failed", u"Не удалось скачать файл. Попробуйте ещё раз"},
    {"upload_failed", u"Файл не загрузился"},
    {"upload_lost", u"Файл не успел загрузиться до закрытия приложения — приложите его заново"},
    {"offline", u"Нет связи с сервером. Проверьте интернет"},
    {"bad_range", u"Скачивание сбилось: сервер отдал файл не с того места. Попробуйте ещё раз"},
    {"incomplete", u"Файл скачался не полностью: оборвалась связь. Попробуйте ещё раз"},
    {"magic_unavailable", u"Волшебная кнопка сейчас недоступна. Попробуйте позже"},
    {"invalid_empty_message", u"Сообщение пустое — напишите текст"},
    {"invalid_action", u"Сервер не знает такого действия — обновите приложение"},
    {"format", u"Сервер ответил непонятно. Попробуйте ещё раз"},
    {"offset", u"Оборвалась связь при передаче файла. Попробуйте ещё раз"},
    {"grok_off", u"Grok выключен — включите его в настройках"},
    {"grok_not_connected", u"Grok не подключён — сначала подключите аккаунт"},
    {"grok_team_zdr", u"В команде Grok не хранят данные — это действие там недоступно"},
    {"grok_privacy_failed", u"Не удалось настроить приватность Grok. Попробуйте ещё раз"},
    {"audio_too_long", u"Запись слишком длинная — сократите её"},
    {"audio_too_large", u"Аудиофайл слишком большой — выберите файл поменьше"},
    {"audio_unsupported", u"Этот формат аудио не поддерживается — выберите другой файл"},
    {"music_bad_key", u"Сервис музыки не принял ключ — проверьте его"},
    {"media_audio_failed", u"Не удалось создать аудио. Попробуйте ещё раз"},
    {"grok_audio_unavailable", u"Аудио Grok сейчас недоступно. Попробуйте позже"},
    {"auto_no_models", u"Для автовыбора нет доступных моделей — подключите хотя бы одну"},
    {"claude_resume", u"Claude не смог продолжить разговор — начните новый чат"},
    {"claude_too_long", u"Разговор слишком длинный для Claude — начните новый чат"},
    {"zai_resume", u"Z.ai не смог продолжить разговор — начните новый чат"},
    {"codex_resume", u"Codex не смог продолжить разговор — начните новый чат"},
    {"codex_too_long", u"Разговор слишком длинный для Codex — начните новый чат"},
    {"gemini_resume", u"Gemini не смог продолжить разговор — начните новый чат"},
    {"grok_resume", u"Grok не смог продолжить разговор — начните новый чат"},
    {"kimi_resume", u"Kimi не смог продолжить разговор — начните новый чат"},
    {"qwen_resume", u"Qwen не смог продолжить разговор — начните новый чат"},
    {"qwen_auth", u"Вход в Qwen истёк — подключите аккаунт заново"},
    {"feature_flags_unavailable", u"Настройки функций сейчас недоступны. Попробуйте позже"},
    {"invalid_flag_key", u"Такой функции нет — обновите приложение"},
    {"invalid_root", u"Неверная корневая папка — выберите другую"},
    {"no_project", u"Проект не найден — выберите другой"},
    {"bad_state", u"Сохранённое состояние повреждено — обновите и попробуйте ещё раз"},
    {"state_too_large", u"Состояние слишком большое для сохранения — уберите лишнее"},
    {"google_not_connected", u"Google не подключён — сначала подключите аккаунт"},
    {"google_failed", u"Google не справился с запросом. Попробуйте ещё раз"},
};

#undef FEATHERLESS_KEYS
#undef NORVANE_KEYS
#undef ORCAROUTER_KEYS
#undef OPENROUTER_KEYS
#undef XAI_KEYS
#undef GEMINI_KEYS

static_assert(std::size(kDetailTable) == 270);

struct DetailIndex {
  QList<std::pair<QString, QString>> entries;
  QHash<QString, QString> byCode;
};

const DetailIndex& detailIndex() {
  static const DetailIndex index = [] {
    DetailIndex built;
    built.entries.reserve(std::ssize(kDetailTable));
    built.byCode.reserve(std::ssize(kDetailTable));
    for (const DetailEntry& e : kDetailTable) {
      QString code = QString::fromLatin1(e.code);
      QString text = QString::fromUtf16(e.text);
      built.byCode.insert(code, text);
      built.entries.append({std::move(code), std::move(text)});
    }
    return built;
  }();
  return index;
}

// A local code that carries a status. Anchored as a whole: PCRE's "$" would
// also take a final line break.
const QRegularExpression& _numbered() {
  static const QRegularExpression re(
      QRegularExpression::anchoredPattern(QStringLiteral(R"((?:http_|stream_)(\d{3}))")));
  return re;
}

// One Cyrillic letter: a text that already speaks to the user.
const QRegularExpression& _cyrillic() {
  static const QRegularExpression re(QStringLiteral("[а-яА-ЯёЁ]"));
  return re;
}

bool hasCyrillic(const QString& text) { return _cyrillic().match(text).hasMatch(); }

std::optional<QString> statusText(int status) {
  switch (status) {
    case 0:
      return kOffline;
    case 401:
      return QStringLiteral("Сессия истекла — войдите снова");
    case 403:
      return QStringLiteral("Это действие вам недоступно");
    case 404:
      return QStringLiteral("Не найдено: возможно, это уже удалили");
    case 408:
    case 504:
      return kTimeout;
    case 409:
      return QStringLiteral("Сейчас так сделать нельзя. Обновите и попробуйте ещё раз");
    case 413:
      return QStringLiteral("Файл слишком большой");
    case 416:
      return QStringLiteral("Скачивание сбилось. Попробуйте ещё раз");
    case 400:
    case 422:
      return QStringLiteral("Сервер не принял запрос");
    case 429:
      return QStringLiteral("Слишком много запросов. Подождите минуту");
    case 502:
    case 503:
      return QStringLiteral("Сервер сейчас недоступен (обновляется?). Попробуйте через минуту");
    default:
      break;
  }
  if (status >= 500) return QStringLiteral("Ошибка на сервере. Попробуйте ещё раз");
  return std::nullopt;
}

bool isTransferCut(const QString& code) {
  return code.startsWith(QLatin1String("piece:")) || code.startsWith(QLatin1String("bad_offset"));
}

// What a thrown value is, as far as its sentence goes.
enum class Kind { Api, Timeout, Tls, Connection, System, Format, File, Text, Other };

struct Classified {
  Kind kind = Kind::Other;
  int status = 0;  // Api
  QString text;    // Api: the message; Text: the text
};

Classified failure(Kind kind, int status = 0, QString text = {}) {
  return {kind, status, std::move(text)};
}

Classified classify(const std::exception& e) {
  if (auto* api = dynamic_cast<const ApiError*>(&e))
    return failure(Kind::Api, api->status, api->message);
  if (auto* http = dynamic_cast<const net::HttpError*>(&e)) {
    switch (http->kind()) {
      case net::HttpErrorKind::ConnectTimeout:
      case net::HttpErrorKind::TotalTimeout:
        return failure(Kind::Timeout);
      case net::HttpErrorKind::Tls:
        return failure(Kind::Tls);
      case net::HttpErrorKind::Refused:
      case net::HttpErrorKind::Aborted:
      case net::HttpErrorKind::ClientClosed:
      case net::HttpErrorKind::Network:
        break;
    }
    return failure(Kind::Connection);
  }
  if (dynamic_cast<const TimeoutError*>(&e)) return failure(Kind::Timeout);
  if (dynamic_cast<const JsonFormatError*>(&e) || dynamic_cast<const FormatError*>(&e))
    return failure(Kind::Format);
  // A filesystem_error is also a system_error: it goes first.
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e) ||
      dynamic_cast<const FileError*>(&e))
    return failure(Kind::File);
  if (dynamic_cast<const std::system_error*>(&e)) return failure(Kind::System);
  return failure(Kind::Text, 0, QString::fromUtf8(e.what()));
}

Classified classify(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return classify(e);
  } catch (const QString& text) {
    return failure(Kind::Text, 0, text);
  } catch (const std::string& text) {
    return failure(Kind::Text, 0, QString::fromStdString(text));
  } catch (const char* text) {
    return failure(Kind::Text, 0, QString::fromUtf8(text));
  } catch (...) {
    // a thrown value of another kind has no text to show
    return {};
  }
}

QString humanText(const Classified& f) {
  switch (f.kind) {
    case Kind::Api:
      return humanDetail(f.text, f.status);
    case Kind::Timeout:
      return kTimeout;
    case Kind::Tls:
      return kTls;
    case Kind::Connection:
    case Kind::System:
      return kOffline;
    case Kind::Format:
      return kFormat;
    case Kind::File:
      return kFile;
    case Kind::Text:
      if (hasCyrillic(f.text)) return f.text;
      break;
    case Kind::Other:
      break;
  }
  return kGeneral;
}

QString _updateFailed(const QString& text) {
  return QStringLiteral("Обновление не установилось. ") + text;
}

QString humanUpdateText(const Classified& f) {
  switch (f.kind) {
    case Kind::Text:
      return hasCyrillic(f.text) ? f.text : _updateFailed(kGeneral);
    case Kind::Timeout:
    case Kind::Connection:
      return kUpdateCut;
    case Kind::Api:
      if (f.status == 0 || f.status == 408 || f.status == 416 || f.status == 504 ||
          f.text == QLatin1String("download failed") || isTransferCut(f.text))
        return kUpdateCut;
      break;
    case Kind::File:
      return kUpdateFile;
    case Kind::Tls:
    case Kind::System:
    case Kind::Format:
    case Kind::Other:
      break;
  }
  return _updateFailed(humanText(f));
}

// The code a server detail names: itself, or the known code before its
// ": tail" ("offline: no route"), read as the sentence table reads it.
QString detailCode(const QString& code) {
  const QHash<QString, QString>& table = detailIndex().byCode;
  if (table.contains(code)) return code;
  if (qsizetype at = code.indexOf(QLatin1String(": ")); at > 0 && table.contains(code.left(at)))
    return code.left(at);
  return code;
}

// Codes of the transports and the server that mean the way to the server
// failed, and those that mean too big.
bool offlineCode(const QString& code) {
  static const QLatin1String codes[] = {QLatin1String("offline"), QLatin1String("timeout"),
                                        QLatin1String("offset"), QLatin1String("incomplete"),
                                        QLatin1String("download failed")};
  for (QLatin1String c : codes)
    if (code == c) return true;
  return isTransferCut(code);
}

bool tooLargeCode(const QString& code) {
  static const QLatin1String codes[] = {
      QLatin1String("file_too_large"), QLatin1String("body_too_large"),
      QLatin1String("audio_too_large"), QLatin1String("state_too_large")};
  for (QLatin1String c : codes)
    if (code == c) return true;
  return false;
}

FailureKind statusKind(int status) {
  if (status == 0 || status == 408 || status == 502 || status == 503 || status == 504)
    return FailureKind::offline;
  if (status == 413) return FailureKind::tooLarge;
  if (status >= 400 && status < 500) return FailureKind::refused;
  return FailureKind::other;
}

FailureKind kindOf(const Classified& f) {
  switch (f.kind) {
    case Kind::Timeout:
    case Kind::Connection:
    case Kind::System:
      return FailureKind::offline;
    case Kind::Api: {
      const QString code = detailCode(f.text);
      if (offlineCode(code)) return FailureKind::offline;
      if (tooLargeCode(code)) return FailureKind::tooLarge;
      if (auto m = _numbered().match(f.text); m.hasMatch())
        return statusKind(m.capturedView(1).toInt());
      return statusKind(f.status);
    }
    case Kind::Tls:
    case Kind::Format:
    case Kind::File:
    case Kind::Text:
    case Kind::Other:
      break;
  }
  return FailureKind::other;
}

}  // namespace

FailureKind failureKind(std::exception_ptr error) { return kindOf(classify(error)); }

QString humanError(std::exception_ptr error) { return humanText(classify(error)); }

QString humanError(const std::exception& error) { return humanText(classify(error)); }

std::optional<QString> knownDetail(const QString& code, std::optional<int> status) {
  const QHash<QString, QString>& table = detailIndex().byCode;
  if (auto it = table.constFind(code); it != table.cend()) return *it;
  if (auto m = _numbered().match(code); m.hasMatch()) return statusText(m.capturedView(1).toInt());
  if (isTransferCut(code)) return kTransferCut;
  if (const QString known = detailCode(code); known != code) {
    const QString tail = code.mid(known.size() + 2);
    const QString& sentence = table[known];
    return hasCyrillic(tail) ? sentence + QStringLiteral(" (") + tail + QLatin1Char(')') : sentence;
  }
  if (hasCyrillic(code)) return code;
  if (status) return statusText(*status);
  return std::nullopt;
}

QString humanDetail(const QString& code, std::optional<int> status) {
  return knownDetail(code, status).value_or(kGeneral);
}

QString humanUpdateError(std::exception_ptr error) { return humanUpdateText(classify(error)); }

QString humanUpdateError(const std::exception& error) { return humanUpdateText(classify(error)); }

const QList<std::pair<QString, QString>>& humanDetailTable() { return detailIndex().entries; }
