#pragma once

// What the chat's media draft on the server says when it cannot be synced,
// or when another device changed it: the text and the way out (keep mine or
// take theirs in a conflict, sync again otherwise).

#include <QWidget>
#include <memory>

class AppButton;
class KitLabel;
class MediaComposer;

class WorkspaceSyncNotice : public QWidget {
  Q_OBJECT

 public:
  explicit WorkspaceSyncNotice(QWidget* parent = nullptr);
  void setComposer(std::shared_ptr<MediaComposer> composer);
  // Shows the composer's space as it is now.
  void refresh();
  QString text() const;
  QString transient() const;

  // How long a failed resolution says so.
  static constexpr int kTransientMs = 4000;

 private:
  void _resolve(bool keepMine);

  std::shared_ptr<MediaComposer> _composer;
  KitLabel* _text;
  KitLabel* _transient;
  AppButton *_mine, *_theirs, *_retry;
  quint64 _said = 0;
};
