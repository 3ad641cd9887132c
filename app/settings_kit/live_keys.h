#pragma once

#include <utility>

// What the own-key views of the live voice (Google AI Studio and xAI) share:
// the session's client, the redraw of a box's parts, the key field's focus
// while busy, a row's pill, its read of the key state and the dialog it opens.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"

class Api;
class AppRow;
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

class StatusPill;

// What an own key's box knows: the key state at its path, the failure of its
// load or of a removal, the refusal of a typed key, and what it is doing.
struct OwnKeyState {
  std::optional<Json> state;
  std::optional<QString> error, fieldError;
  bool busy = false;
  bool editing = false;  // a key is typed over a connected one
  bool absent = false;   // the server has no such endpoint
};

// An own key as its box holds it (a child of the box): the state, the key
// field kept between the parts the box draws above and below it, the load of
// the state at `path` and the save of a typed key (PUT {"key"}). Its work
// runs in the tasks its box gives; each change ends with `redraw`, and a
// saved key with `saved` after it.
class OwnKey : public QObject {
  Q_OBJECT
 public:
  struct Field {
    QString label, hint, name;
  };
  // Enter in the field calls `submit`.
  OwnKey(QWidget* box, ApiSource api, QString path, Field field, std::function<void()> submit,
         std::function<void()> redraw, std::function<void()> saved = {});

  OwnKeyState& model() { return _model; }
  const OwnKeyState& model() const { return _model; }
  const ApiSource& api() const { return _api; }
  AppTextField* field() const { return _field; }
  QVBoxLayout* column() const { return _column; }
  // Makes the parts anew around the field (the old ones go): the columns above and below it.
  std::pair<QVBoxLayout*, QVBoxLayout*> remake();
  // The part above the field, as made last.
  QWidget* body() const { return _body; }
  // Shows the field or not, keeping its focus while busy.
  void showForm(bool form);
  void load(platform::TaskSet& tasks);
  // Saves the typed key; nothing when it is blank or the key is busy.
  void save(platform::TaskSet& tasks);

 private:
  static QCoro::Task<> _load(QPointer<OwnKey> self);
  static QCoro::Task<> _save(QPointer<OwnKey> self, QString key);
  void _revealField();

  QWidget* _box;
  ApiSource _api;
  QString _path;
  std::function<void()> _redraw, _saved;
  OwnKeyState _model;
  AppTextField* _field;
  QWidget* _body = nullptr;
  QWidget* _tail = nullptr;
  bool _refocus = false;
  QVBoxLayout* _column;
};

// The one-line row of an own key: its state in a pill, and a tap that opens
// the key's box in a dialog and reads the state again once it closes.
class OwnKeyRow : public QWidget {
  Q_OBJECT
 public:
  struct Look {
    QString title;      // the row's and its dialog's
    QString closeKey;   // the dialog's "Закрыть"
    QString pillKey, entryKey;
    bool bare = false;  // the row alone, without its group's margins
    // The pill of a known state on a server that has the key.
    std::function<StatusPill*(const Json& state)> pill;
    // What makes the box its dialog shows.
    std::function<QWidget*()> box;
  };
  // Draws the row and loads its state; `onChanged` is told after the dialog
  // closed and the state was read again.
  OwnKeyRow(ApiSource api, QString path, Look look, std::function<void()> onChanged, QWidget* parent);
  ~OwnKeyRow() override;

  const std::optional<Json>& state() const { return _state; }
  bool opens() const;
  AppRow* row() const { return _row; }
  // Reloads, e.g. after its dialog closed.
  void reload();

 private:
  static QCoro::Task<> _load(QPointer<OwnKeyRow> self);
  static QCoro::Task<> _open(QPointer<OwnKeyRow> self);
  void _render();

  ApiSource _api;
  std::function<void()> _onChanged;
  std::optional<Json> _state;
  QString _path;
  Look _look;
  bool _absent = false;
  QWidget* _body = nullptr;
  AppRow* _row = nullptr;
  QVBoxLayout* _column;
  platform::TaskSet _tasks;
};

}  // namespace settings
