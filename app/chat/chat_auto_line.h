#pragma once

// The line of small text under the chat's feed that tells what runs without
// the user (a scheduled continuation or retry, the autopilot, admin mode) and
// offers the link that stops it. Rebuilt on each change of the session.

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "chat/chat_hooks.h"
#include "state/live_face.h"
#include "state/machines_face.h"

class WrapLayout;
namespace machines {
class ExecutorLine;
}

class AutoLine : public QWidget {
  Q_OBJECT
 public:
  // The open chat from `live`, the machine it runs on from `machines`.
  AutoLine(LiveFace live, MachinesFace machines, QWidget* parent = nullptr);
  // The time the autopilot and admin mode are judged against; tests set it.
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  // Builds the items anew from the open chat.
  void rebuild();
  // The texts of the items and links, in order.
  QStringList texts() const;
  // The line of where the chat runs while it shows; kept across rebuilds so
  // that its open menu keeps its anchor.
  machines::ExecutorLine* whereLine() const;

 private:
  void _text(const QString& text);
  void _tinyLink(const QString& label, std::function<void()> tap);
  LiveFace _state;
  MachinesFace _machines;
  WrapLayout* _row = nullptr;
  QPointer<machines::ExecutorLine> _where;
};

class AutoLineHooks : public ChatLiveHooks {
 public:
  QWidget* autoLine(AppState& state) override { return new AutoLine(state, state); }
};
