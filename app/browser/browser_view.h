#pragma once

// The in-app browser as the user sees it, the same in the side panel and on
// the full-screen page: tabs, toolbar with the address field, the selected
// page with its error card, and the buttons that ask about the page or the
// selected text.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "browser/browser_session.h"
#include "browser/link_prefs.h"
#include "core/failure_kind.h"
#include "platform/task_set.h"
#include "state/files_face.h"

class AppButton;
class AppIconButton;
class KitLabel;
class LucideIcon;
class QHBoxLayout;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace browser {

class BrowserView : public QWidget {
  Q_OBJECT
 public:
  BrowserView(BrowserSession* session, FilesFace state, std::function<void()> onClose,
              std::function<void()> onAsked = {}, QWidget* parent = nullptr);
  ~BrowserView() override;

  BrowserSession* session() const { return _session; }
  void setSession(BrowserSession* session);
  bool canAsk() const;
  const QString& selection() const { return _selection; }
  const std::optional<QString>& note() const { return _note; }
  bool asking() const { return _asking; }
  QLineEdit* addressField() const { return _address; }
  // What the address field shows: the address, cut in the middle when it does not fit.
  QString addressShown() const;
  QTimer& pollTimer() { return _poll; }

  void submit();
  void newTab();
  // The "Открыть в…" choice: "system", "chrome", "yandex" or "copy".
  void openIn(const QString& choice);
  // The address the menu works on.
  QString menuAddress() const;
  QCoro::Task<> pollSelection();
  QCoro::Task<> askPage();
  QCoro::Task<> askSelection();

  // The menu; empty: the popup menu (tests answer it).
  std::function<QCoro::Task<std::optional<QString>>(QWidget* anchor, QString address)> menu;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The external button's menu: where to open the page.
  void _askWhereToOpen();
  void _buildErrorCard();
  void _changed();
  void _syncAddress();
  void _rebuildTabs();
  void _placePage();
  void _updateToolbar();
  void _say(const QString& text, NoticeMark mark);

  QPointer<BrowserSession> _session;
  // The system's, reaching the browser through the session's desktop.
  Launcher _launcher() const;
  FilesFace _state;
  std::function<void()> _onClose, _onAsked;
  QTimer _poll;
  QString _selection;
  std::optional<QString> _note;
  QString _shownAddress;
  bool _asking = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  QWidget* _tabs = nullptr;
  QHBoxLayout* _tabsLayout = nullptr;
  AppIconButton *_back = nullptr, *_forward = nullptr, *_reload = nullptr, *_askPage = nullptr, *_external = nullptr;
  QWidget* _addressBox = nullptr;
  LucideIcon* _lock = nullptr;
  QLineEdit* _address = nullptr;
  QWidget* _toolbar = nullptr;
  QProgressBar* _progress = nullptr;
  KitLabel* _noteLabel = nullptr;
  QWidget* _page = nullptr;
  KitLabel* _hint = nullptr;
  QWidget* _errorCard = nullptr;
  KitLabel *_errorTitle = nullptr, *_errorReason = nullptr, *_errorUrl = nullptr;
  AppButton* _askSelection = nullptr;
  QPointer<QWidget> _shownEngineView;
  platform::TaskSet _tasks;  // its selection polls; they are aborted with it
};

}  // namespace browser
