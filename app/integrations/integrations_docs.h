#pragma once

// The page of Google documents: the Google box drawn as a full pushed page,
// with the connected account, the working folder on Drive, the pickers of a
// folder or files in the browser, and disconnecting.

#include <QWidget>

#include "settings_kit/tools_common.h"
#include "state/session_face.h"

class QVBoxLayout;

namespace settings {

class GoogleBox;

class GoogleDocsPage : public SubScreen {
  Q_OBJECT
 public:
  explicit GoogleDocsPage(SessionFace session, QWidget* parent = nullptr);
  // The controller: its state, actions, clock and link opener.
  GoogleBox* box() const { return _box; }

 private:
  void _draw(QVBoxLayout* column);

  GoogleBox* _box = nullptr;
};

// The page, to push over the settings window.
QWidget* makeGoogleDocsPage(SessionFace session, QWidget* parent = nullptr);

}  // namespace settings
