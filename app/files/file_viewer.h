#pragma once

// The full-screen file viewer and the panes it shares with the document
// panel: it fetches a file's viewable form once and shows it by kind, or
// offers saving. openProjectFile and openAttachedFile decide where a file
// met in a chat is shown.

#include <QPointer>
#include <QTextBrowser>
#include <QWidget>
#include <functional>
#include <optional>

#include "files/file_source.h"
#include "files/text_decode.h"
#include "platform/task_set.h"

class AppButton;
class AppSegmented;
class KitLabel;
class QVBoxLayout;

namespace files {

// The highlighter's language for a file extension; none for other files.
std::optional<QString> codeLanguageOfExt(const QString& ext);

// Markdown rendered in one scrolling, selectable page.
class MarkdownPage : public QTextBrowser {
  Q_OBJECT
 public:
  MarkdownPage(const QString& text, std::function<void(const QString&)> onSelected = {},
               QWidget* parent = nullptr);
  QString selectedPlainText() const;

 private:
  std::function<void(const QString&)> _onSelected;
};

// Makes the PDF view of bytes; none: the default pane.
using PdfBuilder = std::function<QWidget*(QWidget* context, const QByteArray& bytes, const QString& name)>;

class FileViewer : public QWidget {
  Q_OBJECT
 public:
  FileViewer(FilesFace state, FileSource source, PdfBuilder pdfBuilder = {},
             QWidget* parent = nullptr);

  const FileSource& source() const { return _source; }
  bool loading() const { return _loading; }
  std::optional<QString> error() const { return _error; }
  bool retryable() const { return _retryable; }
  bool rendered() const { return _rendered; }
  void setRendered(bool rendered);
  bool needsView() const;
  // The shown body (its objectName is the body's key).
  QWidget* body() const { return _body; }
  QString bodyKey() const;
  const std::optional<FileViewData>& data() const { return _data; }
  const DecodedText& text();

  QCoro::Task<> load();
  QCoro::Task<> save();
  QCoro::Task<> openVideo();
  void copyAll();

 Q_SIGNALS:
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _redraw();
  QWidget* _makeBody();
  QWidget* _notice(const QString& icon, const QString& title, const std::optional<QString>& subtitle,
                   QList<QWidget*> buttons, const QString& key);

  FilesFace _state;
  FileSource _source;
  PdfBuilder _pdfBuilder;
  std::optional<FileViewData> _data;
  std::optional<QString> _error;
  bool _retryable = true, _loading = true, _rendered = false;
  std::optional<DecodedText> _text;
  KitLabel* _title = nullptr;
  AppButton *_copy = nullptr, *_save = nullptr;
  AppSegmented* _mdSwitch = nullptr;
  QWidget* _body = nullptr;
  QVBoxLayout* _column = nullptr;
  platform::TaskSet _tasks;  // its file's load; it is aborted with it
};

// Shows the viewer over the whole window; completes when it is closed.
QCoro::Task<> openFileViewer(QPointer<QWidget> context, FilesFace state, FileSource source);
QCoro::Task<> openAttachedFile(QPointer<QWidget> context, FilesFace state, QString attachmentId,
                               QString name);
// Pictures are downloaded and shown; documents go to the side panel when it
// takes them; everything else to the full-screen viewer.
QCoro::Task<> openProjectFile(QPointer<QWidget> context, FilesFace state, QString path,
                              std::optional<QString> chatId = std::nullopt);

// The viewer over a window, if one is open (tests).
FileViewer* openViewerOf(QWidget* window);

}  // namespace files
