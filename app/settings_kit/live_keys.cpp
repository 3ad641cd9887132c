#include "settings_kit/live_keys.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failure_kind.h"
#include "core/js_text.h"
#include "settings_kit/live_key_gemini.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/sheet.h"

namespace settings::keys {

std::shared_ptr<Api> apiOf(const ApiSource& source) {
  std::shared_ptr<Api> api = source ? source() : nullptr;
  if (!api) throw ApiError(0, QStringLiteral("Сессия завершена"));
  return api;
}

void dropBody(QWidget*& body) {
  if (!body) return;
  body->hide();
  body->deleteLater();
  body = nullptr;
}

std::pair<QVBoxLayout*, QVBoxLayout*> remakeParts(QWidget* box, QVBoxLayout* column, QWidget*& body, QWidget*& tail) {
  dropBody(body);
  dropBody(tail);
  auto part = [box](QWidget*& made) {
    made = new QWidget(box);
    auto* col = new QVBoxLayout(made);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    return col;
  };
  QVBoxLayout* above = part(body);
  column->insertWidget(0, body);
  QVBoxLayout* below = part(tail);
  column->addWidget(tail);
  return {above, below};
}

void holdFocus(AppTextField* field, QWidget* box, bool busy, bool& held) {
  if (busy && field->focused()) {
    box->setFocus(Qt::OtherFocusReason);
    held = true;
  }
  field->setEnabled(!busy);
  if (!busy && held) {
    held = false;
    if (box->hasFocus()) field->input()->setFocus(Qt::OtherFocusReason);
  }
}

AppTextField* keyField(QString label, QString hint, QString name, std::function<void()> onSubmit, QWidget* parent) {
  AppTextField::Options f;
  f.label = std::move(label);
  f.hint = std::move(hint);
  f.obscure = true;
  f.mono = true;
  f.onSubmitted = [onSubmit = std::move(onSubmit)](const QString&) { onSubmit(); };
  auto* field = new AppTextField(std::move(f), parent);
  field->setObjectName(name);
  field->hide();
  return field;
}

QWidget* pillBelow(QWidget* pill) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(pill);
  row->addStretch(1);
  return box;
}

QCoro::Task<std::optional<RowRead>> readRow(ApiSource api, QString path) {
  RowRead read;
  try {
    std::shared_ptr<Api> client = apiOf(api);
    auto call = client->call(QStringLiteral("GET"), path);
    const Json answer = co_await std::move(call);
    read.answered = true;
    if (answer.is_object()) read.state = geminiKeyState(answer);
  } catch (const ApiError& e) {
    read.absent = e.status == 404;
  } catch (const std::exception&) {
    // Other failures leave the row as it was.
    co_return std::nullopt;
  }
  co_return read;
}

void applyRowRead(const std::optional<RowRead>& read, std::optional<Json>& state, bool& absent) {
  if (!read) return;
  if (read->answered) state = read->state;
  absent = read->absent;
}

QCoro::Task<BoxRead> readBox(ApiSource api, QString path) {
  BoxRead read;
  try {
    std::shared_ptr<Api> client = apiOf(api);
    auto call = client->call(QStringLiteral("GET"), path);
    const Json answer = co_await std::move(call);
    read.state = geminiKeyState(answer);
    read.absent = false;
  } catch (const ApiError& e) {
    read.absent = e.status == 404;
    if (!*read.absent) read.error = failureLine(FailureKind::loadFailed, humanError(e));
  } catch (const std::exception& e) {
    read.error = failureLine(FailureKind::loadFailed, humanError(e));
  }
  co_return read;
}

void applyBoxRead(const BoxRead& read, std::optional<Json>& state, std::optional<QString>& error,
                  bool& absent) {
  if (read.state) state = read.state;
  error = read.error;
  if (read.absent) absent = *read.absent;
}

QCoro::Task<> showBoxDialog(QWidget* context, QString title, std::function<QWidget*()> box, QString closeKey) {
  AppModalBuilder build = [title, box, closeKey](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    // The dialog's own block scrolls what does not fit.
    QWidget* content = box();
    auto* close = new AppButton(QStringLiteral("Закрыть"), [h] { if (h) h->close(QVariant(true)); },
                                AppButtonKind::text, AppButtonSize::lg);
    close->setObjectName(closeKey);
    AppDialog::Options d;
    d.title = title;
    d.content = content;
    d.actions = {close};
    d.width = 400;
    return new AppDialog(std::move(d), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(build));
  co_await std::move(shown);
}

}  // namespace settings::keys

namespace settings {

// ---- The key ----

OwnKey::OwnKey(QWidget* box, ApiSource api, QString path, Field field, std::function<void()> submit,
               std::function<void()> redraw, std::function<void()> saved)
    : QObject(box),
      _box(box),
      _api(std::move(api)),
      _path(std::move(path)),
      _redraw(std::move(redraw)),
      _saved(std::move(saved)) {
  _column = new QVBoxLayout(box);
  _column->setContentsMargins(0, 0, 0, 0);
  _field = keys::keyField(std::move(field.label), std::move(field.hint), std::move(field.name), std::move(submit), box);
  _column->setSpacing(10);
  _column->addWidget(_field);
}

std::pair<QVBoxLayout*, QVBoxLayout*> OwnKey::remake() { return keys::remakeParts(_box, _column, _body, _tail); }

void OwnKey::showForm(bool form) {
  if (form) {
    _field->setError(_model.fieldError);
    keys::holdFocus(_field, _box, _model.busy, _refocus);
  }
  if (_field->isVisibleTo(_box) != form) _field->setVisible(form);
}

void OwnKey::load(platform::TaskSet& tasks) {
  tasks.start([self = QPointer(this)] { return _load(self); });
}

QCoro::Task<> OwnKey::_load(QPointer<OwnKey> self) {
  auto reading = keys::readBox(self->_api, self->_path);
  const keys::BoxRead read = co_await std::move(reading);
  if (!self) co_return;
  keys::applyBoxRead(read, self->_model.state, self->_model.error, self->_model.absent);
  self->_redraw();
}

void OwnKey::save(platform::TaskSet& tasks) {
  const QString typed = jsTrim(_field->text());
  if (typed.isEmpty() || _model.busy) return;
  _model.busy = true;
  _model.fieldError.reset();
  _redraw();
  tasks.start([self = QPointer(this), typed] { return _save(self, typed); });
}

QCoro::Task<> OwnKey::_save(QPointer<OwnKey> self, QString typed) {
  bool saved = false;
  try {
    std::shared_ptr<Api> api = keys::apiOf(self->_api);
    auto call = api->call(QStringLiteral("PUT"), self->_path, Json{{"key", typed.toStdString()}});
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    self->_model.state = geminiKeyState(answer.is_object() ? answer : Json{{"connected", true}});
    self->_field->setText(QString());
    self->_model.editing = false;
    self->_model.error.reset();
    saved = true;
  } catch (const std::exception& e) {
    if (!self) co_return;
    self->_model.fieldError = humanError(e);
  }
  if (!self) co_return;
  self->_model.busy = false;
  self->_redraw();
  if (!saved) self->_revealField();
  if (saved && self->_saved) self->_saved();
}

// A refused key is said under the field: the page scrolls so that both are in sight.
void OwnKey::_revealField() {
  QTimer::singleShot(0, _field, [field = QPointer<AppTextField>(_field)] {
    if (!field) return;
    for (QWidget* p = field->parentWidget(); p; p = p->parentWidget())
      if (p->layout()) p->layout()->activate();
    scrollIntoSight(field);
  });
}

// ---- The row ----

OwnKeyRow::OwnKeyRow(ApiSource api, QString path, Look look, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent),
      _api(std::move(api)),
      _onChanged(std::move(onChanged)),
      _path(std::move(path)),
      _look(std::move(look)) {
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _render();
  reload();
}

OwnKeyRow::~OwnKeyRow() = default;

bool OwnKeyRow::opens() const {
  return !_absent && !(_state && jsonPresent(*_state, "available") && (*_state)["available"] == false);
}

void OwnKeyRow::reload() {
  _tasks.start([self = QPointer(this)] { return _load(self); });
}

QCoro::Task<> OwnKeyRow::_load(QPointer<OwnKeyRow> self) {
  auto reading = keys::readRow(self->_api, self->_path);
  const std::optional<keys::RowRead> read = co_await std::move(reading);
  if (!self) co_return;
  keys::applyRowRead(read, self->_state, self->_absent);
  self->_render();
}

QCoro::Task<> OwnKeyRow::_open(QPointer<OwnKeyRow> self) {
  if (!self) co_return;
  auto shown = keys::showBoxDialog(self, self->_look.title, self->_look.box, self->_look.closeKey);
  co_await std::move(shown);
  if (!self) co_return;
  auto loading = _load(self);
  co_await std::move(loading);
  if (self && self->_onChanged) self->_onChanged();
}

void OwnKeyRow::_render() {
  // A reload after the dialog draws the row anew: the focus stays on it.
  const bool focused = _row && _row->hasFocus();
  keys::dropBody(_body);
  AppRow::Options o;
  o.title = _look.title;
  o.icon = QStringLiteral("key-round");
  o.maxLines = 1;
  const bool opens = this->opens();
  StatusPill* pill = nullptr;
  if (!opens)
    pill = new StatusPill(QStringLiteral("Недоступно на этом сервере"), Tone::neutral, true);
  else if (_state)
    pill = _look.pill(*_state);
  if (pill) {
    pill->setObjectName(_look.pillKey);
    o.below = keys::pillBelow(pill);
  }
  if (opens) {
    o.chevron = true;
    o.onTap = [this] { _tasks.start([self = QPointer(this)] { return _open(self); }); };
  }
  _row = new AppRow(std::move(o));
  _row->setObjectName(_look.entryKey);
  if (_look.bare)
    _body = _row;
  else
    _body = new AppGroup({_row}, QMargins(16, 0, 16, 12));
  _column->addWidget(_body);
  if (focused && opens) _row->setFocus(Qt::OtherFocusReason);
}

}  // namespace settings
