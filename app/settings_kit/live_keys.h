#pragma once

#include <utility>

// What the own-key views of the live voice (Google AI Studio and xAI) share:
// the session's client, the redraw of a box's parts, the key field's focus
// while busy, a row's pill, its read of the key state and the dialog it opens.

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"

class Api;
class AppTextField;
class QVBoxLayout;

namespace settings {

// Where an own-key view reaches the server; empty once the session is gone.
using ApiSource = std::function<std::shared_ptr<Api>()>;

namespace keys {

// The session's client; an ApiError (status 0) once it is gone.
std::shared_ptr<Api> apiOf(const ApiSource& source);
// Hides and drops a part of a view, leaving `body` null.
void dropBody(QWidget*& body);
// Makes a box's parts anew around its kept key field: `body` above it and
// `tail` below it in `column`; the old parts go. Returns the two columns.
std::pair<QVBoxLayout*, QVBoxLayout*> remakeParts(QWidget* box, QVBoxLayout* column, QWidget*& body, QWidget*& tail);
// A field disabled while it has the focus would hand it down the page (which
// scrolls there): the box keeps it meanwhile and gives it back after.
void holdFocus(AppTextField* field, QWidget* box, bool busy, bool& held);

// The hidden key field a box shows when it asks for a key: obscured, mono,
// `onSubmit` on Enter, element key `name`.
AppTextField* keyField(QString label, QString hint, QString name, std::function<void()> onSubmit, QWidget* parent);

// A pill under a row's title at its own width (a row gives what stands
// there all of its text width); the pill keeps its element key.
QWidget* pillBelow(QWidget* pill);

// One GET of a row's key state: a map answer normalised (geminiKeyState),
// any other answer no state; a refusal keeps the state, and the endpoint is
// absent when it was a 404. None: a failure that changes nothing.
struct RowRead {
  bool answered = false;
  std::optional<Json> state;
  bool absent = false;
};
QCoro::Task<std::optional<RowRead>> readRow(ApiSource api, QString path);
void applyRowRead(const std::optional<RowRead>& read, std::optional<Json>& state, bool& absent);

// One GET of a box's key state: a normalised state and no error, or the load failure in words; a
// refusal tells whether the endpoint is absent (a 404, and then no error), any other failure leaves
// that as it was.
struct BoxRead {
  std::optional<Json> state;
  std::optional<QString> error;
  std::optional<bool> absent;
};
QCoro::Task<BoxRead> readBox(ApiSource api, QString path);
void applyBoxRead(const BoxRead& read, std::optional<Json>& state, std::optional<QString>& error,
                  bool& absent);

// The 400-wide dialog of a row: `title`, the box made by `box`, "Закрыть"
// (element key `closeKey`); completes when it is gone.
QCoro::Task<> showBoxDialog(QWidget* context, QString title, std::function<QWidget*()> box, QString closeKey);

}  // namespace keys

}  // namespace settings
