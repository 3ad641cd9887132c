#pragma once

// Small routines about model records and usage-limit windows, shared by the
// model picker, the provider summary, the consilium setup and the usage pages.
// Model records and limits come from the server: every read is typed and
// nothing here throws.

#include <QString>
#include <optional>

#include "core/json.h"
#include "state/models_face.h"


// The most used limit window of a provider for a model.
struct WindowLimit {
  QString shortName;  // windowShort of the window
  double used = 0;    // 0..100
  QString label;      // the window's "label", else its "name"
  bool week = false;  // a seven-day window

  friend bool operator==(const WindowLimit&, const WindowLimit&) = default;
};

// At most this many windows of a provider are looked at.
inline constexpr int kMaxLimitWindows = 4096;

// limits[provider]["windows"]: of the windows with a finite used share that
// apply to `model` (null: no model), the most used one; on a tie a later
// window that names a model replaces an earlier one that names none.
std::optional<WindowLimit> modelLimit(const Json& limits, const QString& provider,
                                      const Json& model = Json());

// "5 ч", "7 д" and the like from "seconds"; else the window's "name".
QString windowShort(const Json& window);
// The model a window is limited to, in lower case: its "model", else the one
// named by a label such as "week · mini" or "неделя (mini)".
std::optional<QString> windowModel(const Json& window);
// A window naming no model applies to every model; one naming a model applies
// to a model of that family or whose id or label holds the name as a word of
// its own (no Latin letter right before or after it).
bool windowFor(const Json& window, const Json& model);

bool isOrchestratorModel(const Json& model);
// The maps of `models` in order, without hidden ones except the chosen model.
Json pickableModels(const Json& models, const std::optional<QString>& chosenId);
Json pickableModels(const ModelsFace& state);
bool modelIsNew(const Json& model);
// The "description", else the "note", trimmed; none when blank.
std::optional<QString> modelNote(const Json& model);

// "неделя" for a seven-day window, else its short name.
QString limitWord(const WindowLimit& window);
// What remains of a quota used to `used` percent: "87,7", "50", "<0,1", "0".
QString remainingQuota(double used);
