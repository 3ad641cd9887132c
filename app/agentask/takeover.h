#pragma once

// The agent's browser handed over to the user: the remote page as a picture
// polled every 700 ms (one request at a time), taps mapped to page points,
// text, keys, scrolling and addresses sent through the server, and the hand
// back ("Продолжай" / "Не могу").

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"

class Api;
class AppButton;
class AppIconButton;
class AppTextField;
class KitLabel;

namespace agentask {

struct TakeoverFrame {
  QByteArray image;
  int width = 1280, height = 800;
  QString url;
};

class TakeoverApi {
 public:
  // Base64 texts beyond this are refused rather than decoded.
  static constexpr qsizetype kMaxImageText = 24 * 1024 * 1024;

  TakeoverApi(std::shared_ptr<Api> api, QString id) : _api(std::move(api)), _id(std::move(id)) {}
  const QString& id() const { return _id; }

  QCoro::Task<TakeoverFrame> frame();
  QCoro::Task<> input(Json body);
  QCoro::Task<> handback(bool ok);
  // Reads one frame answer; throws ApiError 502 "browser_failed" or a format error.
  static TakeoverFrame frameOf(const Json& answer);

 private:
  QString _base() const;
  std::shared_ptr<Api> _api;
  QString _id;
};

// The page point of a tap at `tap` in a box of `box` showing a page of
// width x height; none outside the box (edges count) or for empty sizes.
std::optional<QPointF> pagePoint(QPointF tap, QSizeF box, int width, int height);

// The picture with its page's aspect ratio, fitted and centred; taps inside it
// go to `onTap` with the box-relative point and the box size.
class TakeoverPicture : public QWidget {
  Q_OBJECT
 public:
  explicit TakeoverPicture(QWidget* parent = nullptr);
  void setFrame(const TakeoverFrame& frame);
  void setPlaceholder(const QString& error);  // before the first frame; empty: a spinner
  std::function<void(QPointF at, QSizeF box)> onTap;
  // Where the picture box sits in the widget.
  QRectF box() const;
  bool decoded() const { return !_image.isNull(); }
  bool hasFrame() const { return _hasFrame; }
  int frameWidth() const { return _w; }
  int frameHeight() const { return _h; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QImage _image;
  bool _hasFrame = false;
  int _w = 1280, _h = 800;
  QString _error;
};

class BrowserTakeoverScreen : public QWidget {
  Q_OBJECT
 public:
  static inline std::chrono::milliseconds pollPeriod{700};

  BrowserTakeoverScreen(std::shared_ptr<TakeoverApi> api, QString reason, QWidget* parent = nullptr);
  ~BrowserTakeoverScreen() override;

  // Lays the screen over the whole window of `context`; completes once it closed.
  static QCoro::Task<> open(QWidget* context, std::shared_ptr<Api> api, QString chatId, QString reason);

  QCoro::Task<> fetch();
  QCoro::Task<bool> send(Json body);
  QCoro::Task<> sendText();
  QCoro::Task<> askUrl();
  QCoro::Task<> done(bool ok);
  // A tap at a point of the picture widget.
  void tapAt(QPointF widgetPoint);
  // Leaves the screen the usual way: nothing is sent.
  void leave();

  bool fetching() const { return _fetching; }
  bool busy() const { return _busy; }
  bool ended() const { return _ended; }
  bool hidden() const { return _hidden; }
  std::optional<QString> error() const { return _error; }
  const std::optional<TakeoverFrame>& frame() const { return _frame; }
  TakeoverPicture* picture() const { return _picture; }
  bool polling() const { return _timer.isActive(); }
  void toggleHidden();
  // Set from the open address dialog; tests answer it.
  std::function<QCoro::Task<std::optional<QString>>(QWidget*)> askAddress;

 Q_SIGNALS:
  void finished();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _fail(std::exception_ptr error);
  void _sync();
  void _close();

  std::shared_ptr<TakeoverApi> _api;
  QString _reason;
  QTimer _timer;
  std::optional<TakeoverFrame> _frame;
  bool _fetching = false, _busy = false, _hidden = false, _ended = false, _closed = false;
  std::optional<QString> _error;

  KitLabel* _url = nullptr;
  KitLabel* _errorLabel = nullptr;
  TakeoverPicture* _picture = nullptr;
  AppTextField* _text = nullptr;
  AppIconButton* _eye = nullptr;
  AppIconButton* _openUrl = nullptr;
  QList<QWidget*> _inputs;  // off while busy or ended
  AppButton* _cant = nullptr;
  AppButton* _continue = nullptr;
  platform::TaskSet _tasks;  // its frame fetches; they are aborted with it
};

}  // namespace agentask
