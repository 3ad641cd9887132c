#pragma once

// The round letter of a person in the sharing lists, and the badge that
// names another server.

#include <QString>
#include <QWidget>
#include <cstdint>

namespace sharing {

class ShareAvatar : public QWidget {
  Q_OBJECT
 public:
  ShareAvatar(const QString& name, bool admin, QWidget* parent = nullptr);

  // 31-bit FNV-1a over the UTF-16 code units; the empty text gives the
  // offset basis itself. Project colours use it too.
  static std::int64_t _hash(const QString& text);
  // 0 accent, 1 blue, 2 green, 3 amber.
  static int pairOf(const QString& name, bool admin);

  const QString& letter() const { return _letter; }
  int pair() const { return _pair; }
  QSize sizeHint() const override { return {34, 34}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _letter;
  int _pair;
};

// The outlined, compact badge with a globe and the server's trimmed name;
// a blank name takes no room.
QWidget* serverBadge(const QString& name, QWidget* parent = nullptr);

}  // namespace sharing
