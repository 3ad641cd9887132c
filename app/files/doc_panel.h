#pragma once

// The document panel beside the chat: a text-like project file opened from
// the chat stays in view next to it, re-read quietly after each reply, with
// "Изменить с ИИ" to ask for a change of the selected part. The host lays
// the panel out beside its child and owns the window's open panel; a chat
// switch closes it.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "files/file_source.h"
#include "files/text_decode.h"
#include "platform/task_set.h"
#include "ui/kit/side_panel_host.h"

class AppButton;
class AppSegmented;
class KitLabel;
class QLineEdit;
class QVBoxLayout;

namespace files {

class DocPanelController : public QObject {
  Q_OBJECT
 public:
  std::optional<QString> path;
  std::optional<QString> threadId;
  int openCount = 0;
  int keysTaken = 0;  // the open whose document took the keyboard focus
  double widthShare = 0.42;
  // How long a cleared selection keeps its edit button (tests shorten it).
  static constexpr int kSelectionForgetMs = 600;
  int selectionForgetMs = kSelectionForgetMs;

  void show(const QString& path, const std::optional<QString>& threadId);
  void close();
  void resize(double share);

 Q_SIGNALS:
  void changed();
};

// The document panel of context's window (sidePanelHostOf); none when the
// window has no document panel.
DocPanelController* docPanelOf(const QWidget* context);

// Markdown, text, code, table and PDF files.
bool docPanelKind(const QString& name);
// True when the file was put into the panel of context's window.
bool openInDocPanel(QWidget* context, FilesFace state, const QString& path,
                    std::optional<QString> threadId);

class DocPanelView : public QWidget {
  Q_OBJECT
 public:
  DocPanelView(FilesFace state, DocPanelController& panel, QString path, std::optional<QString> threadId,
               std::function<void()> onClose, QWidget* parent = nullptr);
  ~DocPanelView() override;

  const QString& path() const { return _path; }
  QString name() const { return _source.name; }
  bool canEdit() const;
  bool loading() const { return _loading; }
  std::optional<QString> error() const { return _error; }
  const std::optional<QString>& text() const { return _text; }
  int redraws() const { return _redraws; }
  int loads() const { return _loads; }
  const QString& selection() const { return _selection; }
  const std::optional<QString>& askSelection() const { return _askSelection; }
  bool sending() const { return _sending; }
  bool editButtonShown() const;
  QLineEdit* askField() const { return _askField; }
  QWidget* content() const { return _content; }
  bool showSource() const { return _showSource; }
  void setShowSource(bool source);

  void onSelected(const QString& text);
  QCoro::Task<> load(bool silent = false);
  void openAsk();
  void closeAsk();
  QCoro::Task<> sendAsk();
  QCoro::Task<> save();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void _changed();
  void _redraw();
  void _placeOverlays();
  // The document gets the keyboard focus, or the next one shown does.
  void _takeKeys();
  QWidget* _body();

  FilesFace _state;
  QPointer<DocPanelController> _panel;
  QString _path;
  std::optional<QString> _threadId;
  std::function<void()> _onClose;
  FileSource _source;
  QByteArray _bytes;
  std::optional<QString> _text;
  bool _truncated = false;
  std::optional<QString> _error;
  bool _loading = true, _showSource = false, _sending = false;
  QString _selection;
  std::optional<QString> _askSelection;
  QTimer _selectionTimer;
  bool _wasStreaming = false;
  int _seenOpenCount = 0;
  bool _focusOnShow = true;  // the next shown document takes the keys
  int _redraws = 0, _loads = 0;

  KitLabel* _title = nullptr;
  AppSegmented* _tabs = nullptr;
  QWidget* _content = nullptr;
  QVBoxLayout* _column = nullptr;
  AppButton* _edit = nullptr;
  QWidget* _askCard = nullptr;
  KitLabel* _askQuote = nullptr;
  QLineEdit* _askField = nullptr;
  AppButton* _askSend = nullptr;
  platform::TaskSet _tasks;  // its text's load; it is aborted with it
};

// Lays the document panel beside its child when a file is open for the open
// chat and the window is wide enough; the window's open panel is its own.
class DocPanelHost : public SidePanelHost {
  Q_OBJECT
 public:
  DocPanelHost(FilesFace state, QWidget* child, QWidget* parent = nullptr);
  DocPanelView* view() const { return _view; }
  DocPanelController& panel() { return _panel; }

 protected:
  void relayout() override;
  double share() const override;
  void setShare(double share) override;

 private:
  FilesFace _state;
  DocPanelController _panel;
  QPointer<DocPanelView> _view;
  QString _viewKey;
  bool _closeQueued = false;
};

}  // namespace files
