#pragma once

// The own Google AI Studio key of the live voice: the editor box (state,
// key field, save and remove) and the one-line row that opens it in a
// dialog. Both talk to "/v1/integrations/gemini-key" and never show the key
// back, only the server's short hint.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "settings_kit/live_keys.h"

class Api;
class AppButton;
class AppRow;
class AppTextField;
class KitLabel;
class QVBoxLayout;

namespace settings {

class StatusPill;

// A copy of a key state map; an answer that reads not connected while the
// server's shared key is in force reads connected and shared.
Json geminiKeyState(const Json& answer);
// The status words of a key state; "Проверяю…" while there is none.
QString geminiKeyStatusText(const std::optional<Json>& state);

class GeminiKeyBox : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    ApiSource api;
    std::function<void()> onChanged;
    bool hideWhenUnavailable = false;
    bool padded = false;
  };
  explicit GeminiKeyBox(Options options, QWidget* parent = nullptr);
  ~GeminiKeyBox() override;

  const std::optional<Json>& state() const { return _state; }
  bool unavailable() const { return _unavailable; }
  bool saving() const { return _saving; }
  const std::optional<QString>& error() const { return _error; }
  AppTextField* field() const { return _field; }
  void save();
  void remove();

 private:
  static QCoro::Task<> _load(QPointer<GeminiKeyBox> self);
  static QCoro::Task<> _save(QPointer<GeminiKeyBox> self, QString key);
  static QCoro::Task<> _remove(QPointer<GeminiKeyBox> self);
  void _render();

  Options _o;
  std::optional<Json> _state;
  std::optional<QString> _error, _fieldError;
  bool _saving = false, _unavailable = false;
  AppTextField* _field;
  QWidget* _body = nullptr;
  QWidget* _tail = nullptr;
  bool _refocus = false;
  QVBoxLayout* _column;
  platform::TaskSet _tasks;
};

class GeminiKeyRow : public QWidget {
  Q_OBJECT
 public:
  GeminiKeyRow(ApiSource api, std::function<void()> onChanged, bool bare = false, QWidget* parent = nullptr);
  ~GeminiKeyRow() override;

  const std::optional<Json>& state() const { return _state; }
  bool opens() const;
  AppRow* row() const { return _row; }
  // Reloads, e.g. after its dialog closed.
  void reload();

 private:
  static QCoro::Task<> _load(QPointer<GeminiKeyRow> self);
  static QCoro::Task<> _open(QPointer<GeminiKeyRow> self);
  void _render();

  ApiSource _api;
  std::function<void()> _onChanged;
  bool _bare;
  std::optional<Json> _state;
  bool _unavailable = false;
  QWidget* _body = nullptr;
  AppRow* _row = nullptr;
  QVBoxLayout* _column;
  platform::TaskSet _tasks;
};

// The row as the model access group lists it under "Живой голос".
GeminiKeyRow* makeGeminiKeyRow(ApiSource api, std::function<void()> onChanged, bool bare = false);

}  // namespace settings
