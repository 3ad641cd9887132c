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

namespace settings {

// A copy of a key state map; an answer that reads not connected while the
// server's shared key is in force reads connected and shared.
Json geminiKeyState(const Json& answer);
// The status words of a key state; "Проверяю…" while there is none.
QString geminiKeyStatusText(const std::optional<Json>& state);

class GeminiKeyBox final : public QWidget {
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

  const std::optional<Json>& state() const { return _key->model().state; }
  AppTextField* field() const { return _key->field(); }
  bool unavailable() const { return _key->model().absent; }
  bool saving() const { return _key->model().busy; }
  const std::optional<QString>& error() const { return _key->model().error; }
  // Saves the typed key; nothing when it is blank or the box is busy.
  void save();
  void remove();

 private:
  static QCoro::Task<> _remove(QPointer<GeminiKeyBox> self);
  void _render();

  OwnKey* _key;
  std::function<void()> _onChanged;
  bool _hideWhenUnavailable;
  platform::TaskSet _tasks;
};

class GeminiKeyRow final : public OwnKeyRow {
  Q_OBJECT
 public:
  GeminiKeyRow(ApiSource api, std::function<void()> onChanged, bool bare = false, QWidget* parent = nullptr);
};

// The row as the model access group lists it under "Живой голос".
GeminiKeyRow* makeGeminiKeyRow(ApiSource api, std::function<void()> onChanged, bool bare = false);

}  // namespace settings
