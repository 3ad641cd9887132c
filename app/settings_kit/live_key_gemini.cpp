// The Google AI Studio key box and its row.

#include "settings_kit/live_key_gemini.h"

#include <QHBoxLayout>
#include <QScopeGuard>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failure_kind.h"
#include "core/js_text.h"
#include "platform/hand_out.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

const QString kStudioHost = QStringLiteral("aistudio.google.com");
const QString kPath = QStringLiteral("/v1/integrations/gemini-key");

KitLabel* muted(const QString& text, QWidget* context, const QString& key = {}) {
  auto* l = new KitLabel(text, AppText::caption(), AppTokens::of(context).text3, 0);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

}  // namespace

Json geminiKeyState(const Json& answer) {
  Json out = answer.is_object() ? answer : Json::object();
  if (!jsonTrue(out, "connected") && jsonTrue(out, "server_key")) {
    out["connected"] = true;
    out["shared"] = true;
  }
  return out;
}

QString geminiKeyStatusText(const std::optional<Json>& state) {
  if (!state) return QStringLiteral("Проверяю…");
  if (jsonTrue(*state, "shared")) return QStringLiteral("Ключ сервера");
  if (!jsonTrue(*state, "connected")) return QStringLiteral("Не подключён");
  const QString hint = jsTrim(jsonText(*state, "key_hint"));
  if (!hint.isEmpty()) return QStringLiteral("Подключён ") + hint;
  return QStringLiteral("Подключён");
}

// ---- The box ----

GeminiKeyBox::GeminiKeyBox(Options options, QWidget* parent)
    : QWidget(parent),
      _key(new OwnKey(
          this, std::move(options.api), kPath,
          {QStringLiteral("Ключ Google AI Studio"), QStringLiteral("AIza…"), QStringLiteral("gemini-key-input")},
          [this] { save(); }, [this] { _render(); }, options.onChanged)),
      _onChanged(std::move(options.onChanged)),
      _hideWhenUnavailable(options.hideWhenUnavailable) {
  if (options.padded) _key->column()->setContentsMargins(16, 12, 16, 12);
  _render();
  _key->load(_tasks);
}

GeminiKeyBox::~GeminiKeyBox() = default;

void GeminiKeyBox::save() { _key->save(_tasks); }

void GeminiKeyBox::remove() {
  OwnKeyState& m = _key->model();
  if (m.busy) return;
  m.busy = true;
  m.fieldError.reset();
  _render();
  _tasks.start([self = QPointer(this)] { return _remove(self); });
}

QCoro::Task<> GeminiKeyBox::_remove(QPointer<GeminiKeyBox> self) {
  try {
    std::shared_ptr<Api> api = keys::apiOf(self->_key->api());
    auto call = api->call(QStringLiteral("DELETE"), kPath);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    OwnKeyState& m = self->_key->model();
    m.state = geminiKeyState(answer.is_object() ? answer : Json{{"connected", false}});
    m.error.reset();
    m.busy = false;
    self->_render();
    if (self->_onChanged) self->_onChanged();
    co_return;
  } catch (const std::exception& e) {
    if (!self) co_return;
    self->_key->model().error = QStringLiteral("Не вышло. ") + humanError(e);
  }
  self->_key->model().busy = false;
  self->_render();
}

void GeminiKeyBox::_render() {
  // The field stays in place between the parts above and below it, so a
  // redraw never takes its focus.
  const auto [above, below] = _key->remake();
  QVBoxLayout* col = above;
  QVBoxLayout* tail = below;
  bool form = false;
  const auto done = qScopeGuard([&] { _key->showForm(form); });
  const OwnKeyState& m = _key->model();
  const AppTokens& t = AppTokens::of(this);
  if (m.absent) {
    if (_hideWhenUnavailable)
      hide();
    else
      col->addWidget(muted(QStringLiteral("Ключ Google AI Studio недоступен на этом сервере."), this));
    return;
  }
  // Shown again only inside its parent: a bare widget shown becomes a window.
  if (isHidden() && parentWidget()) show();
  if (!m.state && !m.error) {
    auto* spin = new CircleSpinner(18, 2, _key->body());
    col->addWidget(spin, 0, Qt::AlignLeft);
    return;
  }
  const Json state = m.state.value_or(Json::object());
  const bool connected = m.state && jsonTrue(state, "connected");
  const bool shared = m.state && jsonTrue(state, "shared");

  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(new KitLabel(QStringLiteral("API-ключ Google AI Studio"), AppText::label(), t.text, 1), 1);
  auto* pill = new StatusPill(geminiKeyStatusText(m.state), connected ? Tone::ok : Tone::neutral, true);
  pill->setObjectName(QStringLiteral("gemini-key-status"));
  head->addWidget(pill);
  col->addLayout(head);
  if (shared)
    col->addWidget(muted(QStringLiteral("Используется ключ сервера. Вы можете указать свой личный ключ — он будет "
                                        "применяться вместо общего."),
                         this, QStringLiteral("gemini-key-shared")));
  form = true;
  col = tail;

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* saveButton = new AppButton(m.busy ? QStringLiteral("Сохраняю…") : QStringLiteral("Сохранить"),
                                   [this] { save(); }, AppButtonKind::primary, AppButtonSize::lg);
  saveButton->setObjectName(QStringLiteral("gemini-key-save"));
  saveButton->setBusy(m.busy);
  saveButton->setEnabled(!m.busy);
  saveButton->setExpand(true);
  buttons->addWidget(saveButton, 1);
  if (connected && !shared) {
    auto* removeButton =
        new AppButton(QStringLiteral("Удалить"), [this] { remove(); }, AppButtonKind::secondary, AppButtonSize::lg);
    removeButton->setObjectName(QStringLiteral("gemini-key-remove"));
    removeButton->setEnabled(!m.busy);
    buttons->addWidget(removeButton);
  }
  col->addLayout(buttons);
  col->addWidget(muted(QStringLiteral("Бесплатный ежемесячный баланс Google AI Ultra доступен в ") + kStudioHost +
                           QStringLiteral(" → API keys"),
                       this));
  auto* open = new AppButton(QStringLiteral("Открыть ") + kStudioHost,
                             [] { openUrl(QStringLiteral("https://") + kStudioHost + QStringLiteral("/apikey")); },
                             AppButtonKind::text, AppButtonSize::sm);
  open->setObjectName(QStringLiteral("gemini-key-open"));
  col->addWidget(open, 0, Qt::AlignLeft);
  if (m.error) {
    auto* err = new KitLabel(*m.error, AppText::caption(), t.red, 0);
    err->setObjectName(QStringLiteral("gemini-key-error"));
    col->addWidget(err);
  }
}

// ---- The row ----

namespace {
OwnKeyRow::Look geminiRowLook(const ApiSource& api, const std::function<void()>& onChanged, bool bare) {
  OwnKeyRow::Look look{QStringLiteral("Google AI Studio (живой голос)"), QStringLiteral("gemini-key-close"),
                       QStringLiteral("gemini-key-pill"), QStringLiteral("gemini-key-entry"), bare, {}, {}};
  look.pill = [](const Json& state) {
    return new StatusPill(geminiKeyStatusText(state), jsonTrue(state, "connected") ? Tone::ok : Tone::neutral, true);
  };
  look.box = [api, onChanged] {
    GeminiKeyBox::Options o;
    o.api = api;
    o.onChanged = onChanged;
    auto* box = new GeminiKeyBox(std::move(o));
    box->setObjectName(QStringLiteral("gemini-key-box"));
    return box;
  };
  return look;
}
}  // namespace

GeminiKeyRow::GeminiKeyRow(ApiSource api, std::function<void()> onChanged, bool bare, QWidget* parent)
    : OwnKeyRow(api, kPath, geminiRowLook(api, onChanged, bare), onChanged, parent) {}

GeminiKeyRow* makeGeminiKeyRow(ApiSource api, std::function<void()> onChanged, bool bare) {
  return new GeminiKeyRow(std::move(api), std::move(onChanged), bare);
}

}  // namespace settings
