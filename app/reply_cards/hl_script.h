#pragma once

// The script engine under the highlighter. Qt's JavaScript engine (Qt Qml)
// lives in the library velmora-highlight beside the app, loaded by the
// highlighter's worker at the first code block, so a start never pays for it.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace reply_cards {

class HlScript {
 public:
  virtual ~HlScript() = default;
  // Runs code in the engine ("globalThis" is defined); what failed, empty
  // when it ran.
  virtual QString evaluate(const QString& code, const QString& path) = 0;
  // Whether the global `name` is an object.
  virtual bool hasObject(const QString& name) = 0;
  // `object.function(args...)` of a global object with text arguments: its
  // text answer, or none when it threw or answered anything else.
  virtual std::optional<QString> call(const QString& object, const QString& function, const QStringList& args) = 0;
};

// A new engine from the library at `path` (empty: the one beside the
// program). Throws std::runtime_error when the library cannot be loaded.
std::unique_ptr<HlScript> openHlScript(const QString& path = {});

}  // namespace reply_cards

// The library's entry: a new engine the caller owns.
#define VELMORA_HL_ENTRY_SYMBOL "velmora_highlight_open"
using VelmoraHlEntry = reply_cards::HlScript* (*)();
