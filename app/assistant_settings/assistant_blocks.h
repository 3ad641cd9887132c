#pragma once

// Two editors of the assistant settings that hand their result to the caller:
// the chips editor of a list of short texts and the MCP source sheet.

#include <QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "api/assistant_info.h"

class AppButton;
class AppTextField;
class KitLabel;
class QVBoxLayout;
class WrapLayout;

namespace assistant_settings {

// The list's new form after adding `text`, or none when nothing changes:
// blank after trimming, a case-sensitive duplicate, or 200 entries already.
// Longer texts are cut to 200 units at a code-point boundary.
std::optional<QStringList> addedChip(const QStringList& values, const QString& text);

class ChipsEditor : public QWidget {
  Q_OBJECT
 public:
  ChipsEditor(QString key, const QString& title, const QString& hint, QStringList values,
              std::function<void(QStringList)> onChange, QWidget* parent = nullptr);
  // Shows these values; the input keeps what is typed.
  void setValues(QStringList values);
  const QStringList& values() const { return _values; }
  AppTextField* input() const { return _input; }

 private:
  void _add();
  void _showChips();

  QString _key;
  QStringList _values;
  std::function<void(QStringList)> _onChange;
  QWidget* _chips;
  WrapLayout* _flow;
  AppTextField* _input;
};

// The parameters' text as a map: empty text an empty map, a JSON object its
// copy; anything else none (invalid).
std::optional<Json> parsedSourceArgs(const QString& text);
// What the editor shows of parameters: "" when empty, else JSON indented by two.
QString shownSourceArgs(const Json& args);
// The server first selected for `initial` among `servers`.
QString initialSourceServer(const QStringList& servers, const std::optional<AssistantMcpSource>& initial);

// The source editor's body; it closes its sheet with the source as JSON.
class AddSourceView : public QWidget {
  Q_OBJECT
 public:
  AddSourceView(QStringList servers, std::map<QString, std::vector<AssistantMcpTool>> tools,
                std::optional<AssistantMcpSource> initial, std::function<void(const AssistantMcpSource&)> onSave,
                QWidget* parent = nullptr);
  const QString& server() const { return _server; }
  // The source the save button makes now.
  AssistantMcpSource made() const;

 private:
  void _sync();

  QStringList _servers;
  std::map<QString, std::vector<AssistantMcpTool>> _tools;
  std::optional<AssistantMcpSource> _initial;
  std::function<void(const AssistantMcpSource&)> _onSave;
  QString _server;
  QWidget* _serverChips = nullptr;
  QWidget* _toolBox = nullptr;
  KitLabel* _description = nullptr;
  AppTextField *_tool = nullptr, *_label = nullptr, *_args = nullptr;
  KitLabel* _argsError = nullptr;
  AppButton* _save = nullptr;
};

// The sheet "Источник MCP": the source made, or none when closed otherwise.
QCoro::Task<std::optional<AssistantMcpSource>> addSourceSheet(QWidget* context, QStringList servers,
                                                              std::map<QString, std::vector<AssistantMcpTool>> tools,
                                                              std::optional<AssistantMcpSource> initial = std::nullopt);

}  // namespace assistant_settings
