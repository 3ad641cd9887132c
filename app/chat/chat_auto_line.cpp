#include "chat/chat_auto_line.h"

#include <QLabel>

#include "machines/machine_chips.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

// The server's own words for an auto run that stopped with its plan done.
constexpr char16_t kPlanDone[] = u"план выполнен";

// A date-time value read as text and parsed as ISO 8601; invalid when it does not parse.
QDateTime isoOf(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  if (!v || v->is_null()) return {};
  return QDateTime::fromString(jsonTextForm(*v), Qt::ISODateWithMs);
}

}  // namespace

AutoLine::AutoLine(LiveFace live, MachinesFace machines, QWidget* parent)
    : QWidget(parent), _state(live), _machines(machines) {
  setObjectName(QStringLiteral("auto-line"));
  _row = new WrapLayout(this, 8, 2, Qt::AlignLeft);
  _row->setContentsMargins(20, 2, 20, 2);
  _state.onChanged(this, [this] { rebuild(); });
  rebuild();
}

void AutoLine::_text(const QString& text) {
  auto* label = new KitLabel(text, AppText::caption(), AppTokens::of(this).text3, 0, this);
  _row->addWidget(label);
}

void AutoLine::_tinyLink(const QString& label, std::function<void()> tap) {
  auto* link = new Pressable(this);
  link->setObjectName(QStringLiteral("auto-link"));
  link->setSemanticLabel(label);
  link->setButton(true);
  link->setOnTap(std::move(tap));
  auto* text = new QLabel(label, link);
  text->setObjectName(QStringLiteral("auto-link-text"));
  QFont font = AppText::caption().font();
  font.setUnderline(true);
  text->setFont(font);
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, AppTokens::of(this).text2);
  text->setPalette(palette);
  text->adjustSize();
  link->setFixedSize(text->size());
  _row->addWidget(link);
}

QStringList AutoLine::texts() const {
  QStringList out;
  for (int i = 0; i < _row->count(); ++i) {
    QWidget* w = _row->itemAt(i)->widget();
    if (auto* label = qobject_cast<KitLabel*>(w)) out << label->text();
    else if (auto* where = qobject_cast<machines::ExecutorLine*>(w)) out << where->text();
    else if (auto* link = w ? w->findChild<QLabel*>(QStringLiteral("auto-link-text")) : nullptr) out << link->text();
  }
  return out;
}

void AutoLine::rebuild() {
  while (QLayoutItem* item = _row->takeAt(0)) {
    if (QWidget* w = item->widget(); w && w != _where) w->deleteLater();
    delete item;
  }
  const bool where = _machines && machines::saysWhere(_machines);
  if (where) {
    if (!_where) _where = new machines::ExecutorLine(_machines, this);
    _row->addWidget(_where);
    _where->show();
  } else if (_where) {
    _where->hide();
  }
  const Json chat = _state.openChat();
  if (chat.is_object()) {
    const LiveFace live = _state;
    const QDateTime at = now();
    const QString reason = jsonString(chat, "auto_reason").value_or(QString());
    const Json* next = jsonFind(chat, "next_auto_at");
    const bool scheduled = next && !next->is_null();
    if (scheduled) {
      const qsizetype colon = reason.lastIndexOf(u':');
      const QString why = colon >= 0 ? reason.mid(colon + 1) : QString();
      const QString verb = reason.startsWith(QLatin1String("continue")) ? QStringLiteral("Продолжу") : QStringLiteral("Повторю");
      _text(verb + QStringLiteral(" в ") + clockOfIso(jsonTextForm(*next)) + QStringLiteral(" — ") + why);
      _tinyLink(QStringLiteral("не повторять"),
                [live] { platform::outliving([&] { return live.cancelAuto(); }); });
    }
    const QDateTime autopilot = isoOf(chat, "autopilot_until");
    if (autopilot.isValid() && autopilot > at) {
      _text(QStringLiteral("Доводит до конца"));
      _tinyLink(QStringLiteral("стоп"),
                [live] { platform::outliving([&] { return live.setAutopilot(0); }); });
    } else if (!scheduled && !reason.isEmpty() && !reason.contains(u':')) {
      _text(reason == QStringView(kPlanDone) ? QStringLiteral("✓ Доведено до конца: план выполнен")
                                             : reason);
    }
    const QDateTime admin = isoOf(chat, "admin_auto_until");
    if (admin.isValid() && admin > at) {
      _text(QStringLiteral("Админ-режим: команды без подтверждения до ") +
            clockOfIso(jsonTextForm(*jsonFind(chat, "admin_auto_until"))));
      _tinyLink(QStringLiteral("выключить"),
                [live] { platform::outliving([&] { return live.closeAdminAuto(); }); });
    }
  }
  // Nothing to tell takes no space at all.
  setVisible(_row->count() > 0);
}

machines::ExecutorLine* AutoLine::whereLine() const { return _where && !_where->isHidden() ? _where.data() : nullptr; }
