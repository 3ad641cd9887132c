#pragma once

// The GitHub and GitLab rows of the integrations settings: each shows
// whether the service is connected and pushes its settings page.

#include <QWidget>
#include <optional>

#include "platform/task_set.h"
#include "state/session_face.h"

class QVBoxLayout;

namespace codehost {

class CodeHostSection : public QWidget {
  Q_OBJECT

 public:
  explicit CodeHostSection(SessionFace session, QWidget* parent = nullptr);
  void reload();
  // "github" or "gitlab": pushes that service's settings page.
  void open(const QString& service);
  // Whether both services' states have been read.
  bool known() const { return _github.has_value() && _gitlab.has_value(); }

 private:
  void _rebuild();
  SessionFace _session;
  std::optional<bool> _github, _gitlab;
  QVBoxLayout* _column;
  quint64 _generation = 0;
  platform::TaskSet _tasks;  // the rows' load; it is aborted with the section
};

}  // namespace codehost
