// velmora-tex: TexScript through Qt's JavaScript engine.

#include <QJSEngine>
#include <QJSValue>

#include "core/failures.h"
#include "reply/tex_script.h"

VELMORA_LOG_AREA("velmora.reply")

namespace {

class QmlTexScript final : public rich::TexScript {
 public:
  QString load(const QString& code, const QString& path, int maxMacros) override {
    _engine.globalObject().setProperty(QStringLiteral("globalThis"), _engine.globalObject());
    const QJSValue loaded = _engine.evaluate(code, path);
    QJSValue api = _engine.globalObject().property(QStringLiteral("texSvg"));
    if (loaded.isError()) return loaded.toString();
    if (!api.isObject()) return QStringLiteral("the bundle defines no texSvg");
    QJSValue options = _engine.newObject();
    options.setProperty(QStringLiteral("maxMacros"), maxMacros);
    const QJSValue set = api.property(QStringLiteral("setup")).call({options});
    if (set.isError()) return set.toString();
    _render = api.property(QStringLiteral("render"));
    return {};
  }

  Out render(const QString& tex, bool display, double em) override {
    QJSValue out;
    try {
      out = _render.call({QJSValue(tex), QJSValue(display), QJSValue(em)});
    } catch (...) {
      logDropped(lcArea(), "running the formula script");
      return {};  // no output
    }
    if (out.isError()) return {Out::Kind::error, out.property(QStringLiteral("message")).toString()};
    if (out.isString()) return {Out::Kind::text, out.toString()};
    return {};
  }

  void setInterrupted(bool on) override { _engine.setInterrupted(on); }
  bool isInterrupted() const override { return _engine.isInterrupted(); }

 private:
  QJSEngine _engine;
  QJSValue _render;
};

}  // namespace

extern "C" Q_DECL_EXPORT rich::TexScript* velmora_tex_open() { return new QmlTexScript; }
