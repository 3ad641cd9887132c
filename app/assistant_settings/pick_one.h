#pragma once

// The single-choice sheet of the assistant settings: a titled bottom sheet
// with one row per option, the current value checked. A tap closes it with
// that option; closing it otherwise gives nothing.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui/kit/sheet.h"

namespace assistant_settings {

template <class T>
struct Picked {
  T value;
  bool changed = false;
};

// The sheet's body: rows "pick-0", "pick-1", ...; a tap closes `host` with its position.
QWidget* pickRows(AppModalHost* host, const QList<QString>& labels, const QList<std::optional<QString>>& subtitles,
                  const QList<bool>& current);

// The chosen position inside `count`, else none.
std::optional<int> pickedPosition(const std::optional<int>& answer, int count);

template <class T>
QCoro::Task<std::optional<Picked<T>>> pickOne(QWidget* context, QString title, T current, QList<PickOption<T>> options) {
  QList<QString> labels;
  QList<std::optional<QString>> subtitles;
  QList<bool> marks;
  for (const PickOption<T>& o : options) {
    labels << o.label;
    subtitles << o.subtitle;
    marks << (o.value == current);
  }
  AppSheetOptions sheet;
  sheet.title = title;
  sheet.closable = true;
  AppModalBuilder build = [labels, subtitles, marks](AppModalHost* host) -> QWidget* {
    return pickRows(host, labels, subtitles, marks);
  };
  auto shown = showAppSheet<int>(context, std::move(build), sheet);
  const std::optional<int> answer = co_await std::move(shown);
  const std::optional<int> at = pickedPosition(answer, int(options.size()));
  if (!at) co_return std::nullopt;
  const T value = options[*at].value;
  co_return Picked<T>{value, !(value == current)};
}

}  // namespace assistant_settings
