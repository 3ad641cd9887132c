#pragma once

// The editor's full-screen page: top bar, canvas, tools and mode tabs, keys.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "photo_editor/photo_state.h"
#include "platform/task_set.h"

class AppButton;
class AppIconButton;
class AppChip;
class QLabel;
class QSlider;
class QStackedWidget;
class QTextEdit;
class QTimer;
class QVBoxLayout;

namespace photo {

class Canvas;
class TypingLayer;
class QualityToggle;

// The sentinel "Готово" closes with when the picture stays as it was; known by identity.
const std::shared_ptr<const EditedPhoto>& unchangedPhoto();

class PhotoEditorPage : public QWidget {
  Q_OBJECT
 public:
  // `close` gets the result: a new file, the sentinel, or null when the user left.
  PhotoEditorPage(QString name, QByteArray bytes, PhotoMode mode, PhotoFallback fallback,
                  std::function<void(std::shared_ptr<const EditedPhoto>)> close, QWidget* parent = nullptr);
  ~PhotoEditorPage() override;

  PhotoEditorState& state() { return *_state; }
  // "Готово" when open: exports and closes, or shows a notice.
  QCoro::Task<> done();
  // Esc and «Отмена»: leaves at once when nothing was changed, else asks first.
  void leaveAsking();
  void leave();
  QString notice() const;
  QTextEdit* field() const { return _field; }
  QWidget* canvas() const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void _build();
  void _buildBar(QVBoxLayout* column);
  void _buildMain(QVBoxLayout* column);
  void _buildTools(QVBoxLayout* column);
  // The tool rows, one per mode, and the colours with the stroke sizes.
  AppIconButton* _toolIcon(const QString& icon, const QString& tip, const QString& key,
                           std::function<void()> onTap);
  QWidget* _buildCropRow();
  QWidget* _buildDrawRow();
  QWidget* _buildTextTypingRow();
  QWidget* _buildTextRow();
  QWidget* _buildHideRow();
  QWidget* _buildSwatchRow();
  void _buildTabs(QVBoxLayout* column);
  void _sync();
  void _showNotice(const QString& text);
  void _setMode(PhotoMode m);

  std::unique_ptr<PhotoEditorState> _state;
  std::function<void(std::shared_ptr<const EditedPhoto>)> _close;
  bool _closed = false;
  bool _asking = false;  // the leave question is open

  QWidget* _bar = nullptr;
  AppIconButton* _cancel = nullptr;
  AppIconButton* _undo = nullptr;
  QualityToggle* _quality = nullptr;
  AppButton* _done = nullptr;
  AppIconButton* _textCancel = nullptr;
  AppButton* _textOk = nullptr;
  QStackedWidget* _main = nullptr;
  QLabel* _message = nullptr;
  QLabel* _details = nullptr;
  Canvas* _canvas = nullptr;
  TypingLayer* _typing = nullptr;
  QTextEdit* _field = nullptr;
  QSlider* _sizeSlider = nullptr;
  QWidget* _tools = nullptr;
  QWidget* _cropRow = nullptr;
  QWidget* _drawRow = nullptr;
  QWidget* _textTypingRow = nullptr;
  QWidget* _textRow = nullptr;
  QWidget* _hideRow = nullptr;
  QWidget* _swatchRow = nullptr;
  QWidget* _sizes = nullptr;
  AppIconButton* _flip = nullptr;
  QSlider* _tilt = nullptr;
  QLabel* _tiltValue = nullptr;
  QList<AppIconButton*> _toolButtons;
  AppIconButton* _lookButton = nullptr;
  AppChip* _squares = nullptr;
  AppChip* _blurChip = nullptr;
  QWidget* _tabs = nullptr;
  QLabel* _noticeLabel = nullptr;
  QTimer* _noticeTimer = nullptr;
  platform::TaskSet _tasks;
};

}  // namespace photo
