#pragma once

// Links from replies opened inside the app: in the browser panel beside the
// chat when the window is wide enough, else on a full-screen browser page.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "state/files_face.h"

namespace rich {
struct ReplyRegistry;
}

namespace browser {

// True when the link was opened inside the app; false: the caller opens it
// outside.
bool openLinkHere(QWidget* context, FilesFace state, const QString& address);
bool openInBrowserPanel(QWidget* context, FilesFace state, const QString& address);
// Ends when the page is closed.
QCoro::Task<> openBrowserScreen(QPointer<QWidget> context, FilesFace state, QString address);

// Puts the "velmora-open" cards into the reply blocks; the start hands
// openLinkHere to the chat screen.
void registerBrowser(rich::ReplyRegistry& registry);

}  // namespace browser
