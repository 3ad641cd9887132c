#pragma once

// The assistant's pushed pages: what it did (its journal of a week or a
// month) and its self-check with repairs. Each body rebuilds its column from
// its model on every change; stable object names mark the parts.

#include <QWidget>
#include <functional>
#include <memory>

class Api;
class QVBoxLayout;
namespace settings {
class SubScreen;
}

namespace assistant {

class ActivityModel;
class DoctorModel;

class ActivityBody : public QWidget {
  Q_OBJECT
 public:
  explicit ActivityBody(std::shared_ptr<Api> api, QWidget* parent = nullptr);
  ActivityModel* model() const { return _model; }

 private:
  void _rebuild();
  ActivityModel* _model;
  QVBoxLayout* _column;
  QWidget* _content = nullptr;
};

class DoctorBody : public QWidget {
  Q_OBJECT
 public:
  DoctorBody(std::shared_ptr<Api> api, std::function<void()> reload, QWidget* parent = nullptr);
  DoctorModel* model() const { return _model; }

 private:
  void _rebuild();
  DoctorModel* _model;
  QVBoxLayout* _column;
  QWidget* _content = nullptr;
};

// "Что делал " + name.
settings::SubScreen* makeActivityPage(std::shared_ptr<Api> api, const QString& name, QWidget* parent = nullptr);
// "Здоровье " + name; `reload` reloads the assistant after a repair.
settings::SubScreen* makeDoctorPage(std::shared_ptr<Api> api, const QString& name, std::function<void()> reload,
                          QWidget* parent = nullptr);

}  // namespace assistant
