#pragma once

// Widgets of replies: HTML and SVG fences, interactive "velmora-html" pages,
// MCP app pages under a reply and live calculators. This file: the one
// document every widget page is wrapped in (policy, theme colours, library
// tags and the page script that talks to the app). Uses core and ui tokens.
//
//   QString page = html_widgets::widgetPage(dark, body, {"chart.js"}, api->server, AppTokens::dark());

#include <QColor>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

struct AppTokens;

namespace html_widgets {

// Library name → its files under the server's "/v1/static/libs/".
const std::vector<std::pair<QString, QStringList>>& libraryTable();
bool isLibrary(const QString& name);

// "#rrggbb", alpha dropped.
QString hexColour(const QColor& colour);

QString contentSecurityPolicy(const QString& server);

// The page script run before the widget's own.
const QString& widgetShim();

QString widgetPage(bool dark, const QString& body, const QStringList& libs, const QString& server,
                   const AppTokens& tokens, bool app = false);

}  // namespace html_widgets
