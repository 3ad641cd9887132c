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
#include "settings_kit/live_keys.h"

namespace settings {

// A copy of a key state map; an answer that reads not connected while the
// server's shared key is in force reads connected and shared.
Json geminiKeyState(const Json& answer);
// The status words of a key state; "Проверяю…" while there is none.
QString geminiKeyStatusText(const std::optional<Json>& state);

class GeminiKeyBox : public OwnKeyBox {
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

  bool unavailable() const { return _absent; }
  bool saving() const { return _busy; }
  const std::optional<QString>& error() const { return _error; }
  void remove();

 private:
  static QCoro::Task<> _remove(QPointer<GeminiKeyBox> self);
  void _render() override;

  bool _hideWhenUnavailable;
};

class GeminiKeyRow : public OwnKeyRow {
  Q_OBJECT
 public:
  GeminiKeyRow(ApiSource api, std::function<void()> onChanged, bool bare = false, QWidget* parent = nullptr);
  ~GeminiKeyRow() override;

 private:
  StatusPill* _pill() const override;
  std::function<QWidget*()> _box() const override;
};

// The row as the model access group lists it under "Живой голос".
GeminiKeyRow* makeGeminiKeyRow(ApiSource api, std::function<void()> onChanged, bool bare = false);

}  // namespace settings
