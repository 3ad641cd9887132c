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

// The box of an own key: the key field kept between the parts the box draws
// above and below it, the load of the key state at `path`, and the save of a
// typed key (PUT {"key"}). A derived box draws the parts and adds its own
// actions; its constructor ends with _start().
class OwnKeyBox : public QWidget {
  Q_OBJECT
 public:
  ~OwnKeyBox() override;

  const std::optional<Json>& state() const { return _state; }
  AppTextField* field() const { return _field; }
  // Saves the typed key; nothing when it is blank or the box is busy.
  void save();

 protected:
  struct Field {
    QString label, hint, name;
  };
  // `onChanged` is told of a saved key, after the box is drawn.
  OwnKeyBox(ApiSource api, QString path, Field field, std::function<void()> onChanged, QWidget* parent);
  // Draws the parts around the field anew.
  virtual void _render() = 0;
  // Draws the box and loads its state.
  void _start();
  void _reload();
  static QCoro::Task<> _load(QPointer<OwnKeyBox> self);
  static QCoro::Task<> _save(QPointer<OwnKeyBox> self, QString key);
  void _revealField();

  ApiSource _api;
  QString _path;
  std::function<void()> _onChanged;
  std::optional<Json> _state;
  std::optional<QString> _error, _fieldError;
  // `_absent`: the server has no such endpoint; `_editing`: a key is typed over a connected one.
  bool _busy = false, _editing = false, _absent = false;
  AppTextField* _field;
  QWidget* _body = nullptr;
  QWidget* _tail = nullptr;
  bool _refocus = false;
  QVBoxLayout* _column;
  platform::TaskSet _tasks;
};

// The one-line row of an own key: its state in a pill, and a tap that opens
// the key's box in a dialog and reads the state again once it closes. A
// derived row says what its pill shows and which box opens; its constructor
// ends with _start(), and its destructor clears the tasks.
class OwnKeyRow : public QWidget {
  Q_OBJECT
 public:
  ~OwnKeyRow() override;

  const std::optional<Json>& state() const { return _state; }
  bool opens() const;
  AppRow* row() const { return _row; }
  // Reloads, e.g. after its dialog closed.
  void reload();

 protected:
  struct Look {
    QString title;      // the row's and its dialog's
    QString closeKey;   // the dialog's "Закрыть"
    QString pillKey, entryKey;
    bool bare = false;  // the row alone, without its group's margins
  };
  // `onChanged` is told after the dialog closed and the state was read again.
  OwnKeyRow(ApiSource api, QString path, Look look, std::function<void()> onChanged, QWidget* parent);
  // The pill of a known state on a server that has the key.
  virtual StatusPill* _pill() const = 0;
  // What makes the box its dialog shows.
  virtual std::function<QWidget*()> _box() const = 0;
  // Draws the row and loads its state.
  void _start();

  ApiSource _api;
  std::function<void()> _onChanged;
  std::optional<Json> _state;

 private:
  static QCoro::Task<> _load(QPointer<OwnKeyRow> self);
  static QCoro::Task<> _open(QPointer<OwnKeyRow> self);
  void _render();

  QString _path;
  Look _look;
  bool _absent = false;
  QWidget* _body = nullptr;
  AppRow* _row = nullptr;
  QVBoxLayout* _column;

 protected:
  platform::TaskSet _tasks;
};

}  // namespace settings
