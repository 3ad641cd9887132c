#include "stdin_drive.h"

#include <errno.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <cstdio>
#include <optional>


namespace {

constexpr qsizetype kMaxLine = 64 * 1024;

QWidget* findShown(const QString& name) {
  if (name.isEmpty()) return nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (top->objectName() == name) return top;
    for (QWidget* w : top->findChildren<QWidget*>(name))
      if (w->isVisible()) return w;
  }
  return nullptr;
}

// A visible widget whose accessible name or text holds `text`.
bool shownText(const QString& text) {
  if (text.isEmpty()) return false;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    QList<QWidget*> all = top->findChildren<QWidget*>();
    all.prepend(top);
    for (QWidget* w : all) {
      if (!w->isVisible()) continue;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      if (a && (a->text(QAccessible::Name).contains(text) || a->text(QAccessible::Value).contains(text))) return true;
    }
  }
  return false;
}

QString textOf(QWidget* w) {
  if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) return edit->toPlainText();
  if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
  return w->property("text").toString();
}

std::optional<Qt::Key> keyNamed(const QString& name) {
  if (name == QLatin1String("Return")) return Qt::Key_Return;
  if (name == QLatin1String("Escape")) return Qt::Key_Escape;
  if (name == QLatin1String("Tab")) return Qt::Key_Tab;
  if (name == QLatin1String("Backspace")) return Qt::Key_Backspace;
  return std::nullopt;
}

void press(QPointer<QWidget> to, int key, const QString& text) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &down);
  // The press may have closed or replaced it.
  if (!to) return;
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &up);
}

}  // namespace

StdinDrive::StdinDrive(QObject* parent) : QObject(parent) {
  _reader = new QSocketNotifier(0, QSocketNotifier::Read, this);
  connect(_reader, &QSocketNotifier::activated, this, [this] { _read(); });
}

void StdinDrive::_read() {
  char buf[4096];
  const ssize_t n = ::read(0, buf, sizeof buf);
  if (n > 0) {
    _pending.append(buf, qsizetype(n));
  } else if (n == 0 || errno != EINTR) {
    _reader->setEnabled(false);
    return;
  }
  for (qsizetype end = _pending.indexOf('\n'); end >= 0; end = _pending.indexOf('\n')) {
    const QString line = QString::fromUtf8(_pending.left(end));
    _pending.remove(0, end + 1);
    const QString answer = line.size() > kMaxLine ? QStringLiteral("refused") : _run(line);
    std::fprintf(stdout, "%s\n", answer.toUtf8().constData());
    std::fflush(stdout);
  }
  if (_pending.size() > kMaxLine) _pending.clear();
}

QString StdinDrive::_run(const QString& line) {
  const qsizetype space = line.indexOf(u' ');
  const QString command = line.left(space);
  const QString rest = space < 0 ? QString() : line.mid(space + 1);
  if (command == QLatin1String("find"))
    return (findShown(rest) ? QStringLiteral("found ") : QStringLiteral("missing ")) + rest;
  if (command == QLatin1String("focus")) {
    QWidget* w = findShown(rest);
    if (!w) return QStringLiteral("missing ") + rest;
    // A wrapper such as a labelled field gives the keys to its own editor.
    if (w->focusPolicy() == Qt::NoFocus && !w->focusProxy())
      for (QWidget* inner : w->findChildren<QWidget*>())
        if (inner->isVisible() && inner->focusPolicy() != Qt::NoFocus) {
          w = inner;
          break;
        }
    w->activateWindow();
    QApplication::setActiveWindow(w->window());
    w->setFocus(Qt::OtherFocusReason);
    _target = w;
    return QStringLiteral("focused ") + rest;
  }
  if (command == QLatin1String("type")) {
    if (!_target) return QStringLiteral("missing target");
    for (const QChar c : rest) {
      if (!_target) break;
      press(_target, 0, QString(c));
    }
    return QStringLiteral("typed");
  }
  if (command == QLatin1String("key")) {
    const auto key = keyNamed(rest);
    if (!key) return QStringLiteral("unknown ") + rest;
    if (!_target) return QStringLiteral("missing target");
    press(_target, *key, *key == Qt::Key_Return ? QStringLiteral("\r") : QString());
    return QStringLiteral("keyed ") + rest;
  }
  if (command == QLatin1String("seen")) return shownText(rest) ? QStringLiteral("seen") : QStringLiteral("unseen");
  if (command == QLatin1String("text")) {
    QWidget* w = findShown(rest);
    if (!w) return QStringLiteral("missing ") + rest;
    // A JSON string: the text inside a one-element array.
    const QByteArray list = QJsonDocument(QJsonArray{textOf(w)}).toJson(QJsonDocument::Compact);
    return QStringLiteral("text ") + rest + u' ' + QString::fromUtf8(list.mid(1, list.size() - 2));
  }
  return QStringLiteral("unknown");
}
