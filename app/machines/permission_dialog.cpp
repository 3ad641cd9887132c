#include "machines/permission_dialog.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "machines/grants.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/kit/kit_parts.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace machines {

namespace {

constexpr auto kFlash = std::chrono::milliseconds(3000);

const QList<std::pair<QString, QString>>& modes() {
  static const QList<std::pair<QString, QString>> list{
      {QStringLiteral("manual"), QStringLiteral("Ручной — спрашивать всё")},
      {QStringLiteral("auto"), QStringLiteral("Авто — спрашивать команды")},
      {QStringLiteral("full"), QStringLiteral("Полный — выбранная область")},
  };
  return list;
}

QString modeLabel(const QString& mode) {
  for (const auto& [value, label] : modes())
    if (value == mode) return label;
  return mode;
}

QString modeNote(const std::optional<QString>& mode) {
  if (mode == QStringLiteral("manual"))
    return QStringLiteral("Ручной: каждое действие агента в выбранной области требует вашей карточки.");
  if (mode == QStringLiteral("auto"))
    return QStringLiteral("Авто разрешает чтение и структурированную запись; команды, открытие программ и корзина "
                          "Google требуют карточку.");
  if (mode == QStringLiteral("full"))
    return QStringLiteral("Полный: всё в выбранной области выполняется без карточек, включая команды, удаление файлов "
                          "и сетевые запросы. Выбирайте на нужный срок.");
  return QStringLiteral("Выберите режим: ручной, авто или полный.");
}

QString textForm(const Json& item, const char* key) {
  const Json* v = jsonFind(item, key);
  if (!v) return {};
  return v->is_null() ? QStringLiteral("null") : jsonTextForm(*v);
}

// One tickable row, outlined while it is the flashed anchor.
class CheckRow : public Pressable {
 public:
  CheckRow(bool highlighted, QWidget* parent) : Pressable(parent), _highlighted(highlighted) {}
  bool highlighted() const { return _highlighted; }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : Pressable::sizeHint(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int w) const override { return layout() ? layout()->totalHeightForWidth(w) : -1; }

 protected:
  void paintContent(QPainter& p) override {
    if (!_highlighted) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AppTokens::of(this).red, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
  }

 private:
  bool _highlighted;
};

// Takes the taps on a disabled button.
class TapCatcher : public QWidget {
 public:
  TapCatcher(std::function<void()> tap, QWidget* parent) : QWidget(parent), _tap(std::move(tap)) {}

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (_tap) _tap();
  }

 private:
  std::function<void()> _tap;
};

}  // namespace

PermissionDialog::PermissionDialog(PermCalls calls, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("permission-dialog"));
  _doc = new PermissionDoc(std::move(calls), this);
  connect(_doc, &PermissionDoc::changed, this, &PermissionDialog::_rebuild);
  const AppTokens& t = AppTokens::of(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 18, 20, 16);
  outer->setSpacing(10);
  outer->addWidget(keyedLabel(QStringLiteral("Доступ агента"), AppText::desktop().title, t.text, this));
  _scroll = new QScrollArea(this);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setObjectName(QStringLiteral("permission-scroll"));
  outer->addWidget(_scroll, 1);
  _reason = keyedLabel(QString(), AppText::desktop().caption, t.red, this, QStringLiteral("permission-apply-reason"));
  outer->addWidget(_reason);
  _actions = new QWidget(this);
  _actionRow = new QHBoxLayout(_actions);
  _actionRow->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(_actions);
  setMaximumWidth(560);
  _rebuild();
  _tasks.start([&] { return _doc->load(); });
}

PermissionDialog::~PermissionDialog() { _flashTimer.reset(); }

void PermissionDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintDialogCard(p, QRectF(rect()), AppTokens::of(this));
}

QWidget* PermissionDialog::_check(QWidget* parent, const QString& key, const QString& text, const QString& note,
                                  bool value, std::function<void(bool)> change, std::optional<PermAnchor> anchor) {
  const AppTokens& t = AppTokens::of(this);
  const bool enabled = change && !_doc->busy;
  auto* row = new CheckRow(anchor && _flash == anchor, parent);
  row->setObjectName(key);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(6, 6, 6, 6);
  auto* box = new AppCheckbox(value, {}, row);
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  box->setObjectName(key + QStringLiteral("-box"));
  h->addWidget(box, 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->addWidget(keyedLabel(text, AppText::desktop().body, enabled ? t.text : t.text3, row));
  if (!note.isEmpty()) col->addWidget(keyedLabel(note, AppText::desktop().caption, t.text3, row));
  h->addLayout(col, 1);
  row->setSemanticLabel(text);
  row->setToggled(value);
  if (enabled) row->setOnTap([change, value] { change(!value); });
  if (anchor) _anchors[*anchor] = row;
  return row;
}

void PermissionDialog::_rebuild() {
  const int scrolled = _scroll->verticalScrollBar()->value();
  _anchors.clear();
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  PermissionDoc& d = *_doc;
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 8, 0);
  col->setSpacing(8);
  const std::optional<Json>& doc = d.doc();
  const Json* executor = doc ? jsonFind(*doc, "executor") : nullptr;
  const QString executorName = executor && executor->is_object() ? textForm(*executor, "name") : QString();
  if (d.native()) {
    col->addWidget(keyedLabel(QStringLiteral("Машина чата: ") + executorName +
                             QStringLiteral(". Нативные права пользователя, БЕЗ песочницы."),
                         text.body, t.text, body, QStringLiteral("permission-headline")));
  } else if (d.pickedRoots.empty()) {
    col->addWidget(keyedLabel(QStringLiteral("Полный доступ к компьютеру НЕ предоставляется."), text.body, t.text, body,
                         QStringLiteral("permission-headline")));
  } else {
    col->addWidget(keyedLabel(QStringLiteral("Команды на выбранном компьютере выполняются БЕЗ песочницы."), text.body, t.text,
                         body, QStringLiteral("permission-headline")));
  }
  col->addWidget(keyedLabel(
      d.native()
          ? QStringLiteral("Файлы, команды и задания выполняются на выбранной машине. Команды НЕ ограничены рабочей "
                           "папкой и могут читать или менять всё доступное OS-пользователю. Передача файла в чат в авто "
                           "требует карточку. Секреты хранилища на машину не передаются. Google доступен только при "
                           "отдельном выборе ниже; неподдержанные инструменты заблокированы. Помощники не получают "
                           "больше прав родительского задания.")
          : QStringLiteral("Файлы и команды серверной песочницы проекта; её сеть и /home/agent сохраняются. Папки "
                           "компьютеров доступны только при выборе ниже. Команды и открытие программ на компьютере НЕ "
                           "ограничены выбранной папкой. Ключи и Google доступны только при выборе ниже. Остальные "
                           "неподдержанные инструменты заблокированы. Помощники используют не более прав "
                           "родительского задания и общий лимит действий."),
      text.caption, t.text3, body));
  if (d.busy) col->addWidget(new LinearProgress(body));
  if (d.error) col->addWidget(keyedLabel(*d.error, text.body, t.red, body, QStringLiteral("permission-error")));
  if (doc) {
    const qint64 revision = jsonInteger(*doc, "revision").value_or(0);
    QString status;
    if (revision == 0) {
      status = QStringLiteral("Пока действуют прежние правила подтверждения.");
    } else if (jsonTrue(*doc, "active")) {
      status = QStringLiteral("Действует: ") + modeLabel(jsonText(*doc, "mode"));
    } else {
      status = QStringLiteral("Доступ не действует. Новые операции запрещены до выбора режима.");
    }
    col->addWidget(keyedLabel(status, text.body, t.text2, body, QStringLiteral("permission-status")));
    if (jsonPresent(*doc, "expires_at"))
      col->addWidget(keyedLabel(permissionExpiryText((*doc)["expires_at"]), text.body, t.text2, body,
                           QStringLiteral("permission-expiry")));
    if (!jsonTrue(*doc, "supported")) {
      col->addWidget(keyedLabel(QStringLiteral("Этот режим сейчас недоступен: проверьте режим агента и выбранную машину. "
                                          "Host-режим не поддерживается."),
                           text.caption, t.text3, body));
    } else {
      // The editing block.
      _buildModeAndTerm(col, body, executorName);
      _buildRootsAndVault(col, body);
      _buildReaches(col, body, *doc);
    }
    col->addWidget(keyedLabel(QStringLiteral("Отзыв блокирует новые операции, но не отменяет уже начатые команды и не "
                                        "возвращает старые разрешения."),
                         text.caption, t.text3, body));
    if (d.saved)
      col->addWidget(keyedLabel(QStringLiteral("Сохранено сервером."), text.caption, t.green, body,
                           QStringLiteral("permission-saved")));
  }
  col->addStretch(1);
  QWidget* old = _scroll->takeWidget();
  if (old) old->deleteLater();
  _body = body;
  _scroll->setWidget(body);
  _scroll->verticalScrollBar()->setValue(scrolled);

  _buildActions();
}

// The mode and the duration, each with its consent.
void PermissionDialog::_buildModeAndTerm(QVBoxLayout* col, QWidget* body, const QString& executorName) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  PermissionDoc& d = *_doc;
  QPointer<PermissionDialog> self(this);
  col->addWidget(keyedLabel(QStringLiteral("Режим"), text.caption, t.text3, body));
  QList<AppSegment> modeSegments;
  for (const auto& [value, lbl] : modes()) modeSegments.push_back({value, lbl, {}});
  auto* modeChoice = new AppSegmented(modeSegments, d.mode ? QVariant(*d.mode) : QVariant(), {}, body);
  modeChoice->setObjectName(QStringLiteral("permission-mode"));
  if (!d.busy) {
    modeChoice->setOnChanged([self](const QVariant& v) {
      if (self && self->_doc->mode != v.toString()) self->_doc->chooseMode(v.toString());
    });
  }
  modeChoice->setEnabled(!d.busy);
  col->addWidget(modeChoice);
  col->addWidget(keyedLabel(modeNote(d.mode), text.caption, t.text3, body, QStringLiteral("permission-mode-note")));
  if (d.native())
    col->addWidget(_check(body, QStringLiteral("permission-executor-consent"),
                          QStringLiteral("Разрешаю нативный доступ к машине «") + executorName +
                              QStringLiteral("» с правами её пользователя, не только к рабочей папке."),
                          {}, d.executorConsent,
                          [self](bool v) {
                            if (!self) return;
                            self->_doc->executorConsent = v;
                            self->_rebuild();
                          },
                          PermAnchor::executor));
  col->addWidget(keyedLabel(QStringLiteral("Срок"), text.caption, t.text3, body));
  auto* hours = new AppSegmented({{1, QStringLiteral("На 1 час"), {}},
                                  {12, QStringLiteral("На 12 часов"), {}},
                                  {24, QStringLiteral("На 24 часа"), {}},
                                  {0, QStringLiteral("До ручного отзыва"), {}}},
                                 d.hours, {}, body);
  hours->setObjectName(QStringLiteral("permission-hours"));
  if (!d.busy) {
    hours->setOnChanged([self](const QVariant& v) {
      if (self && self->_doc->hours != v.toInt()) self->_doc->chooseHours(v.toInt());
    });
  }
  hours->setEnabled(!d.busy);
  col->addWidget(hours);
  if (d.mode == QStringLiteral("full")) {
    col->addWidget(_check(body, QStringLiteral("permission-full-consent"),
                          QStringLiteral("Разрешаю команды без карточек в выбранной области, включая удаление "
                                         "файлов и сетевые запросы."),
                          {}, d.fullConsent,
                          [self](bool v) {
                            if (self) self->_doc->tickFull(v);
                          },
                          PermAnchor::full));
    if (!d.fullConsent && d.consentDropped)
      col->addWidget(keyedLabel(QStringLiteral("Согласие снято: вы изменили область или срок — отметьте снова"),
                           text.caption, t.red, body, QStringLiteral("permission-consent-reset")));
  }
}

// The computers' folders and the vault entries to pick.
void PermissionDialog::_buildRootsAndVault(QVBoxLayout* col, QWidget* body) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  PermissionDoc& d = *_doc;
  QPointer<PermissionDialog> self(this);
  auto heading = [&](const QString& h) { col->addWidget(keyedLabel(h, text.group, t.text2, body)); };
  if (d.showsRoots()) {
    heading(QStringLiteral("Папки компьютеров (новая версия моста)"));
    const Json roots = d.roots();
    if (roots.empty())
      col->addWidget(keyedLabel(QStringLiteral("Нет подключённых папок. Подключите папку: Настройки → Машины."),
                           text.caption, t.text3, body, QStringLiteral("permission-no-roots")));
    for (const Json& item : roots) {
      const QString key = PermissionDoc::rootKey(item);
      col->addWidget(_check(body, QStringLiteral("permission-root-") + key,
                            textForm(item, "name") + QLatin1Char('/') + textForm(item, "alias"),
                            textForm(item, "display"), d.pickedRoots.count(key) > 0, [self, key](bool v) {
                              if (self) self->_doc->tickRoot(key, v);
                            }));
    }
    if (!d.pickedRoots.empty())
      col->addWidget(_check(body, QStringLiteral("permission-device-consent"),
                            QStringLiteral("Понимаю: команды и запуск программ имеют права пользователя "
                                           "компьютера, не ограничены папкой."),
                            {}, d.deviceConsent, _consentTick(&PermissionDoc::deviceConsent), PermAnchor::roots));
  }
  if (d.showsVault()) {
    heading(QStringLiteral("Записи хранилища"));
    const Json vault = d.vault();
    if (vault.empty())
      col->addWidget(keyedLabel(QStringLiteral("Нет доступных записей хранилища."), text.caption, t.text3, body));
    for (const Json& item : vault) {
      const QString id = jsonText(item, "id");
      const QString key = jsonPresent(item, "key") ? textForm(item, "key") : QString();
      col->addWidget(_check(body, QStringLiteral("permission-vault-") + id,
                            jsonText(item, "name") + QStringLiteral(" [") + jsonText(item, "kind") +
                                QLatin1Char(']'),
                            key.isEmpty() ? QString() : QStringLiteral("Также выберите ключ: ") + key,
                            d.pickedVault.contains(id), [self, id](bool v) {
                              if (self) self->_doc->tickVault(id, v);
                            }));
    }
    if (!d.vaultDependenciesSelected()) {
      auto* warn = keyedLabel(QStringLiteral("Для сервера отдельно выберите его ключ. Зависимости автоматически не "
                                        "разрешаются."),
                         text.caption, t.red, body, QStringLiteral("permission-vault-key"));
      _anchors[PermAnchor::vaultKey] = warn;
      col->addWidget(warn);
    }
    if (!d.pickedVault.isEmpty())
      col->addWidget(_check(body, QStringLiteral("permission-vault-consent"),
                            QStringLiteral("Разрешаю передавать выбранные секреты командам. Одноразовая среда "
                                           "имеет прямую сеть и права ключей; файлы проекта могут содержать код. В "
                                           "полном режиме карточек не будет; ручной и авто спрашивают."),
                            {}, d.vaultConsent, _consentTick(&PermissionDoc::vaultConsent), PermAnchor::vault));
  }
}

// Memory, Google, Apple and reminders, each with its consent.
void PermissionDialog::_buildReaches(QVBoxLayout* col, QWidget* body, const Json& doc) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  PermissionDoc& d = *_doc;
  QPointer<PermissionDialog> self(this);
  auto heading = [&](const QString& h) { col->addWidget(keyedLabel(h, text.group, t.text2, body)); };
  if (d.has("include_other_chats")) {
    heading(QStringLiteral("Память"));
    col->addWidget(_check(body, QStringLiteral("permission-memory"), QStringLiteral("Поиск и чтение других моих чатов"),
                          QStringLiteral("Все мои проекты, включая будущие чаты; архив не читается. Автоматическая "
                                         "память контекста этим выбором не меняется."),
                          d.otherChats, [self](bool v) {
                            if (self) self->_doc->tickOtherChats(v);
                          }));
    if (d.otherChats)
      col->addWidget(_check(body, QStringLiteral("permission-memory-consent"),
                            QStringLiteral("Разрешаю агенту и его помощникам искать и читать историю моих других "
                                           "чатов. Авто и полный — без карточек; ручной — с подтверждением."),
                            {}, d.memoryConsent, _consentTick(&PermissionDoc::memoryConsent), PermAnchor::memory));
  }
  if (d.has("include_google")) {
    heading(QStringLiteral("Google"));
    const Json* c = jsonFind(doc, "google_connection");
    const bool connected = c && c->is_object();
    col->addWidget(_check(body, QStringLiteral("permission-google"), QStringLiteral("Google Документы и Таблицы"),
                          connected ? QStringLiteral("Аккаунт: ") + jsonText(*c, "email") +
                                          QStringLiteral(". После переподключения требуется новый выбор.")
                                    : QStringLiteral("Подключите Google в настройках интеграций."),
                          d.google, connected ? std::function<void(bool)>([self](bool v) {
                            if (self) self->_doc->tickGoogle(v);
                          })
                                              : std::function<void(bool)>()));
    if (d.google)
      col->addWidget(_check(
          body, QStringLiteral("permission-google-consent"),
          QStringLiteral("Разрешаю агенту и помощникам читать, создавать, заменять и отправлять в корзину доступные "
                         "Velmora файлы и папки этого подключения, включая будущие созданные и выбранные. Это не "
                         "доступ ко всему Диску. Полный — без карточек; авто спрашивает удаление в корзину; ручной "
                         "— каждое действие. Экспорт и источник используют выбранную среду чата. Рабочая папка не "
                         "удаляется, отзыв не отменяет начатые операции."),
          {}, d.googleConsent, _consentTick(&PermissionDoc::googleConsent), PermAnchor::google));
  }
  if (d.has("include_apple")) {
    heading(QStringLiteral("Apple Календарь"));
    const Json* c = jsonFind(doc, "apple_connection");
    const bool connected = c && c->is_object();
    col->addWidget(_check(body, QStringLiteral("permission-apple"), QStringLiteral("Apple Календарь (iCloud)"),
                          connected ? QStringLiteral("Аккаунт: ") + jsonText(*c, "apple_id") +
                                          QStringLiteral(". После переподключения требуется новый выбор.")
                                    : QStringLiteral("Подключите Apple Календарь в настройках интеграций."),
                          d.apple, connected ? std::function<void(bool)>([self](bool v) {
                            if (self) self->_doc->tickApple(v);
                          })
                                             : std::function<void(bool)>()));
    if (d.apple)
      col->addWidget(_check(
          body, QStringLiteral("permission-apple-consent"),
          QStringLiteral("Разрешаю агенту и помощникам читать, создавать, менять и удалять события Apple Календаря "
                         "этого подключения. Создание, изменение и удаление всегда требуют карточки подтверждения; "
                         "в ручном режиме — каждое действие. Отзыв не отменяет начатые операции."),
          {}, d.appleConsent, _consentTick(&PermissionDoc::appleConsent), PermAnchor::apple));
  }
  if (d.has("include_schedules")) {
    heading(QStringLiteral("Напоминания"));
    col->addWidget(_check(body, QStringLiteral("permission-schedule"),
                          QStringLiteral("Напоминания и слежение в этом чате"),
                          QStringLiteral("Уже созданные расписания не отменяются отзывом доступа. Отменить их "
                                         "можно в настройках интеграций."),
                          d.schedules, [self](bool v) {
                            if (self) self->_doc->tickSchedules(v);
                          }));
    if (d.schedules)
      col->addWidget(_check(body, QStringLiteral("permission-schedule-consent"),
                            QStringLiteral("Разрешаю главному агенту создавать напоминания, фоновые проверки "
                                           "страниц и будущие задания в этом чате. Задания выполняются с правами "
                                           "чата на момент запуска. Полный режим — без карточек; авто спрашивает "
                                           "изменения."),
                            {}, d.scheduleConsent, _consentTick(&PermissionDoc::scheduleConsent), PermAnchor::schedules));
  }
}

// A consent tick that sets its flag and redraws.
std::function<void(bool)> PermissionDialog::_consentTick(bool PermissionDoc::*flag) {
  QPointer<PermissionDialog> self(this);
  return [self, flag](bool v) {
    if (!self) return;
    self->_doc->*flag = v;
    self->_rebuild();
  };
}

// What Apply still lacks, and the action row.
void PermissionDialog::_buildActions() {
  PermissionDoc& d = *_doc;
  QPointer<PermissionDialog> self(this);
  const std::optional<Json>& doc = d.doc();
  const auto reason = d.applyReason();
  _reason->setText(reason.value_or(QString()));
  _reason->setVisible(reason.has_value());

  // The actions.
  while (QLayoutItem* item = _actionRow->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  auto* refresh = new AppIconButton(QStringLiteral("refresh-cw"), d.busy ? std::function<void()>() : [self] {
    if (self) self->_tasks.start([&] { return self->_doc->load(); });
  }, QStringLiteral("Обновить"), _actions);
  refresh->setObjectName(QStringLiteral("permission-refresh"));
  refresh->setFixedSize(36, 36);
  _actionRow->addWidget(refresh);
  _actionRow->addStretch(1);
  if (doc && jsonInteger(*doc, "revision").value_or(0) > 0) {
    auto* revoke = new AppButton(QStringLiteral("Отозвать"), d.busy ? std::function<void()>() : [self] {
      if (self) platform::outliving([&] { return self->_doc->revoke(); });
    }, AppButtonKind::danger, AppButtonSize::lg, _actions);
    revoke->setObjectName(QStringLiteral("permission-revoke"));
    _actionRow->addWidget(revoke);
  }
  auto* close = new AppButton(QStringLiteral("Закрыть"), [self] {
    if (self && self->onClose) self->onClose();
  }, AppButtonKind::secondary, AppButtonSize::lg, _actions);
  close->setObjectName(QStringLiteral("permission-close"));
  _actionRow->addWidget(close);
  auto* apply = new AppButton(QStringLiteral("Применить"), d.canApply() ? [self] {
    if (self) platform::outliving([&] { return self->_doc->save(); });
  } : std::function<void()>(), AppButtonKind::primary, AppButtonSize::lg, _actions);
  apply->setObjectName(QStringLiteral("permission-apply"));
  _actionRow->addWidget(apply);
  if (!d.canApply() && reason) {
    // A tap on the disabled Apply says what is missing.
    auto* catcher = new TapCatcher([self] {
      if (self) self->explain();
    }, apply);
    catcher->setObjectName(QStringLiteral("permission-apply-explain"));
    catcher->resize(apply->sizeHint());
    catcher->setAttribute(Qt::WA_NoSystemBackground);
    catcher->raise();
    // Children of a disabled widget are disabled too: the catcher sits beside it.
    catcher->setParent(_actions);
    QPointer<QWidget> a(apply), c(catcher);
    QMetaObject::invokeMethod(
        catcher,
        [a, c] {
          if (a && c) {
            c->setGeometry(a->geometry());
            c->raise();
            c->show();
          }
        },
        Qt::QueuedConnection);
  }
}

void PermissionDialog::explain() {
  const auto m = _doc->missing();
  if (!m || _doc->busy) return;
  _flash = m->first;
  QPointer<PermissionDialog> self(this);
  _flashTimer = PanelTime::ticks().after(kFlash, [self] {
    if (!self) return;
    self->_flash.reset();
    self->_rebuild();
  });
  _rebuild();
  auto it = _anchors.find(m->first);
  if (it == _anchors.end() || !it->second) return;
  QWidget* target = it->second;
  _body->adjustSize();
  const int y = target->mapTo(_body, QPoint(0, 0)).y();
  const int visible = _scroll->viewport()->height();
  _scroll->verticalScrollBar()->setValue(std::max(0, y - int(visible * 0.3)));
}

QCoro::Task<> openPermissionDialog(QWidget* context, PermCalls calls) {
  AppModalBuilder build = [calls](AppModalHost* host) -> QWidget* {
    auto* dialog = new PermissionDialog(calls);
    QPointer<AppModalHost> h(host);
    dialog->onClose = [h] {
      if (h) h->close(QVariant());
    };
    dialog->setMinimumSize(480, 520);
    return dialog;
  };
  auto shown = showAppDialog<bool>(context, std::move(build), true, QStringLiteral("permission-dialog"));
  co_await std::move(shown);
}

}  // namespace machines
