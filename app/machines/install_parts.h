#pragma once

// What both install pages (the machine install over SSH and the install on
// this computer) build the same way: the grant checklist's box, the log box
// and the swap of a rebuilt child.

#include <QFrame>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct AppTokens;
class QPlainTextEdit;
class QVBoxLayout;
class QWidget;

namespace machines {

class CatalogLoader;

// Takes a built child out of the tree at once and deletes it later.
void retire(QWidget*& w);

// How a page shows its grant checklist.
struct GrantBoxLook {
  QString name;  // the checklist's object name
  bool showPlatforms = false;
  QFrame::Shape frame = QFrame::NoFrame;
  std::optional<int> maxHeight{};
};

// Adds the grants' note and an empty box for fillGrantBox under it to col.
QWidget* addGrantBox(QVBoxLayout* col, const AppTokens& t, QWidget* parent, int stretch = 0);

// Fills box (a widget with a QVBoxLayout) anew: the catalogue's problem with
// its retry, a progress bar while it loads, or the checklist of chosen in a
// scroll area. onPicked gets each new choice; the checklist then shows it.
void fillGrantBox(QWidget* box, CatalogLoader& loader, const QStringList& chosen,
                  std::function<void(QStringList)> onPicked, const GrantBoxLook& look);

// A read-only monospaced log box in the page's colours, its height capped.
QPlainTextEdit* installLog(const AppTokens& t, const QString& name, int maxHeight, QWidget* parent);
// Scrolls the log to its last line once it has laid out.
void scrollToEndSoon(QPlainTextEdit* log);

}  // namespace machines
