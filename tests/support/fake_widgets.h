#pragma once

// Widget pages on the local server:
//   GET /v1/static/libs/NAME   the page libraries copied into bin/data/libs/
//                              (no sign-in, as a page fetches them)
// and the demo chat "Виджеты и расчёты": a loan calculator, a velmora-html
// widget drawing with chart.js and counting its openings in its storage,
// plain html and svg fences, a turn whose MCP app shows under the reply and
// a reply from another server's user whose widget waits behind the gate.

#include <chrono>
#include <filesystem>
#include <string>

#include "fake_chats.h"
#include "fake_rich.h"
#include "fake_server.h"

namespace vtest {

struct DemoWidgetsChat {
  static constexpr const char* id = "c-widgets";
  static constexpr const char* title = "Виджеты и расчёты";
};

// The folder the libraries are served from: bin/data/libs next to the running program.
std::filesystem::path widgetLibsDir();
void serveWidgetLibs(FakeServer& server, std::filesystem::path dir = widgetLibsDir());

// The turn of the chat whose reply has an MCP app.
std::string demoWidgetsAppTurn();
FakeChat demoWidgetsChat(std::chrono::system_clock::time_point last);
void seedDemoWidgets(FakeChats& chats, FakeRich& rich,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
