#pragma once

// Links from replies opened inside the app: in the browser panel beside the
// chat when the window is wide enough, else on a full-screen browser page.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

class AppState;

namespace browser {

// True when the link was opened inside the app; false: the caller opens it
// outside.
bool openLinkHere(QWidget* context, AppState& state, const QString& address);
bool openInBrowserPanel(QWidget* context, AppState& state, const QString& address);
// Ends when the page is closed.
QCoro::Task<> openBrowserScreen(QPointer<QWidget> context, AppState& state, QString address);

// Puts the "velmora-open" cards into the reply blocks; the start hands
// openLinkHere to the chat screen.
void registerBrowser();

}  // namespace browser
