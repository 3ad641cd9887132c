#include "shell/test_windows.h"

#include <stdexcept>

namespace vtest {

QString TestDesk::add(const QString& argument) {
  const QString id = QString::number(nextId++);
  windows[id].argument = argument;
  return id;
}

QCoro::Task<QString> TestWindows::create(QString argument) {
  auto desk = _desk;
  ++desk->creates;
  if (auto hold = desk->holdCreate) co_await hold->wait();
  if (desk->failCreate) throw std::runtime_error("create refused");
  const QString id = desk->add(argument);
  desk->windows[id].hidden = true;
  co_return id;
}

QCoro::Task<> TestWindows::show(QString window) {
  if (_desk->failShow) throw std::runtime_error("show refused");
  auto it = _desk->windows.find(window);
  if (it == _desk->windows.end()) throw std::runtime_error("no such window");
  it->second.shown = true;
  it->second.hidden = false;
  _desk->shows.push_back(window);
  co_return;
}

QCoro::Task<> TestWindows::front() {
  ++_desk->fronts;
  co_return;
}

QCoro::Task<> TestWindows::hide() {
  if (auto it = _desk->windows.find(_own); it != _desk->windows.end()) it->second.hidden = true;
  co_return;
}

QCoro::Task<std::map<QString, QString>> TestWindows::others() {
  if (_desk->failOthers) throw std::runtime_error("others refused");
  std::map<QString, QString> out;
  for (const auto& [id, w] : _desk->windows)
    if (id != _own) out[id] = w.argument;
  co_return out;
}

void TestWindows::serveMain(platform::MainHandler handler) { _desk->main = std::move(handler); }

QCoro::Task<Json> TestWindows::callMain(QString method, Json argument) {
  platform::MainHandler handler = _desk->main;
  if (!handler) throw platform::MissingChannel(QStringLiteral("kavri/main"));
  auto task = handler(_own, std::move(method), std::move(argument));
  co_return co_await std::move(task);
}

void TestWindows::serveWindow(platform::MethodHandler handler) {
  if (handler)
    _desk->served[_own] = std::move(handler);
  else
    _desk->served.erase(_own);
}

QCoro::Task<Json> TestWindows::callWindow(QString window, QString method, Json argument) {
  _desk->windowCalls.emplace_back(window, method);
  auto it = _desk->served.find(window);
  if (it == _desk->served.end()) throw platform::MissingChannel(QStringLiteral("window ") + window);
  platform::MethodHandler handler = it->second;
  auto task = handler(std::move(method), std::move(argument));
  co_return co_await std::move(task);
}

void TestWindows::close(const QString& window) {
  _desk->windows.erase(window);
  _desk->served.erase(window);
  changed();
}

}  // namespace vtest
