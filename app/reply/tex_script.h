#pragma once

// The script engine under TexRenderer. Qt's JavaScript engine (Qt Qml) lives
// in the library velmora-tex beside the app, loaded by the renderer's worker
// at the first formula, so a start never pays for it.

#include <QString>
#include <memory>

namespace rich {

class TexScript {
 public:
  virtual ~TexScript() = default;
  // Runs the bundle's code (defining "globalThis" first) and its setup; what
  // failed, empty when ready.
  virtual QString load(const QString& code, const QString& path, int maxMacros) = 0;

  struct Out {
    enum class Kind { text, error, other } kind = Kind::other;
    QString value;  // the text, or the error's message
  };
  // One formula through the bundle's render.
  virtual Out render(const QString& tex, bool display, double em) = 0;
  // From any thread: stops the running script.
  virtual void setInterrupted(bool on) = 0;
  virtual bool isInterrupted() const = 0;
};

// A new engine. Throws std::runtime_error when velmora-tex cannot be loaded.
std::unique_ptr<TexScript> openTexScript();

}  // namespace rich

// The library's entry: a new engine the caller owns.
#define VELMORA_TEX_ENTRY_SYMBOL "velmora_tex_open"
using VelmoraTexEntry = rich::TexScript* (*)();
