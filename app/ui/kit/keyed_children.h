#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

// Rebuilds a parent's keyed children: a child whose key (its objectName) is asked for again is
// kept, with its state; children not asked for since begin() are deleted by end().
class KeyedChildren {
 public:
  explicit KeyedChildren(QWidget* parent) : _parent(parent) {}

  void begin();
  // The child with `key`, kept when one of type T exists, else made by `make` (and any other
  // child with that key deleted). The child's objectName is the key.
  template <class T, class Make>
  T* child(const QString& key, Make&& make) {
    if (auto* kept = dynamic_cast<T*>(_find(key))) {
      _claimed.append(kept);
      return kept;
    }
    T* made = make();
    _adopt(key, made);
    return made;
  }
  // Deletes the unclaimed children; gives the claimed ones in the order they were asked for.
  QList<QWidget*> end();

 private:
  QWidget* _find(const QString& key) const;
  void _adopt(const QString& key, QWidget* w);

  QPointer<QWidget> _parent;
  QList<QPointer<QWidget>> _children;
  QList<QWidget*> _claimed;
};
