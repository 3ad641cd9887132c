#include "dialogs/notify_mode_menu.h"

#include <QPointer>

#include "ui/kit/mac_menu.h"

QList<MacMenuItem<QString>> notifyModeItems(const QString& current) {
  struct Row {
    const char16_t* label;
    const char* value;
    const char* icon;
  };
  static constexpr Row rows[] = {
      {u"Без уведомлений", "off", "bell-off"},
      {u"Без звука", "silent", "bell"},
      {u"Со звуком", "sound", "bell-ring"},
  };
  QList<MacMenuItem<QString>> items;
  for (const Row& row : rows) {
    MacMenuItem<QString> item;
    item.label = QString::fromUtf16(row.label);
    item.value = QString::fromLatin1(row.value);
    item.icon = QString::fromLatin1(row.icon);
    item.checked = current == QLatin1String(row.value);
    items.append(std::move(item));
  }
  return items;
}

QCoro::Task<std::optional<QString>> showNotifyModeMenu(QWidget* context, QString current,
                                                       std::optional<QPointF> at) {
  if (!context) co_return std::nullopt;
  const QPointF where = at ? *at : macMenuBelow(context);
  auto task = showMacMenu<QString>(context, where, notifyModeItems(current));
  std::optional<QString> picked = co_await std::move(task);
  co_return picked;
}
