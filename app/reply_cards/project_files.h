#pragma once

// What the cards of this layer fetch from the chat's project files: the files
// layer sits above, so the production wiring fills this face with its
// fetch and download (shell/production_wiring.cpp).

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class AppState;

namespace reply_cards {

struct ProjectFiles {
  static constexpr const char* kName = "reply_cards.project_files";
  // The bytes of a project file ("/work/..." names the chat's work folder);
  // a failure is thrown.
  std::function<QCoro::Task<QByteArray>(QPointer<AppState> state, QString path, std::optional<QString> chatId)>
      fetch;
  // Fetches the file under a notice and saves it, never opening it in place.
  std::function<void(QWidget* context, QPointer<AppState> state, QString path, std::optional<QString> chatId)>
      save;

  template <class V>
  void slots(V&& v) const {
    v("fetch", fetch);
    v("save", save);
  }
};

}  // namespace reply_cards
