// velmora-highlight: HlScript through Qt's JavaScript engine.

#include <QJSEngine>
#include <QJSValue>
#include <exception>

#include "reply_cards/hl_script.h"

namespace {

class QmlHlScript final : public reply_cards::HlScript {
 public:
  QmlHlScript() { _engine.globalObject().setProperty(QStringLiteral("globalThis"), _engine.globalObject()); }

  QString evaluate(const QString& code, const QString& path) override {
    const QJSValue out = _engine.evaluate(code, path);
    return out.isError() ? out.toString() : QString();
  }

  bool hasObject(const QString& name) override { return _engine.globalObject().property(name).isObject(); }

  std::optional<QString> call(const QString& object, const QString& function, const QStringList& args) override {
    QJSValueList values;
    values.reserve(args.size());
    for (const QString& a : args) values.append(QJSValue(a));
    QJSValue out;
    try {
      out = _engine.globalObject().property(object).property(function).call(values);
    } catch (const std::exception&) {
      // A script that fails leaves the code plain, as it was.
      return std::nullopt;
    }
    if (out.isError() || !out.isString()) return std::nullopt;
    return out.toString();
  }

 private:
  QJSEngine _engine;
};

}  // namespace

extern "C" Q_DECL_EXPORT reply_cards::HlScript* velmora_highlight_open() { return new QmlHlScript; }
