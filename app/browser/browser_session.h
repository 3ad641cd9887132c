#pragma once

// The tabs of one browser surface: at most five, each one engine showing one
// page. Every change of the tabs or of any tab's page reaches the listeners.

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "browser/browser_engine.h"

namespace browser {

struct BrowserTab {
  BrowserEngine* engine = nullptr;
  const BrowserValue& value() const { return engine->value(); }
  // The caption: the title, else the host of the page, else "Новая вкладка".
  QString label() const;
};

inline constexpr int kMaxTabs = 5;

class BrowserSession : public QObject {
  Q_OBJECT
 public:
  // Its tabs' pages come from `engines`.
  explicit BrowserSession(BrowserEngines engines, QObject* parent = nullptr)
      : QObject(parent), _engines(std::move(engines)) {}
  ~BrowserSession() override;

  const std::vector<BrowserTab>& tabs() const { return _tabs; }
  int index() const { return _index; }
  // The selected tab; none without tabs.
  const BrowserTab* tab() const;

  // True when the address shows in a tab (an equal one is selected).
  bool open(const QString& address);
  // The address field's text into the selected tab (or a first one).
  bool go(const QString& text);
  void select(int position);
  void close(int position);
  void closeAll();
  void dispose();

 Q_SIGNALS:
  void changed();

 public:
  const BrowserEngines& engines() const { return _engines; }
  void setEngines(BrowserEngines engines) { _engines = std::move(engines); }

 private:
  BrowserEngines _engines;
  void _drop(BrowserEngine* engine);
  std::vector<BrowserTab> _tabs;
  int _index = 0;
  bool _disposed = false;
};

}  // namespace browser
