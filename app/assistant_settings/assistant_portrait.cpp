// The portrait page: what the nightly cleanup understood, its status and
// the history of cleanups with a way back.

#include <QVBoxLayout>

#include "api/api.h"
#include "assistant_settings/assistant_learning.h"
#include "assistant_settings/assistant_texts.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.assistant_portrait")

namespace assistant_settings {

namespace {

KitLabel* text(const QString& s, const TextStyle& style, const QColor& color, QWidget* parent,
               const QString& key = {}) {
  auto* l = new KitLabel(s, style, color, 0, parent);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

AppGroup* card(QList<QWidget*> rows) {
  auto* g = new AppGroup(std::move(rows), QMargins(0, 0, 0, 0));
  g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return g;
}

QWidget* line(const QString& s, const QString& key, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(16, 14, 16, 14);
  col->addWidget(text(s, AppText::body(), AppTokens::of(parent).text3, box, key));
  return box;
}

}  // namespace

QString notesRevisionBy(const QString& by) {
  if (by == u"rollback") return QStringLiteral("Откат");
  if (by == u"dream") return QStringLiteral("Ночная уборка");
  return QStringLiteral("Уборка");
}

AssistantPortraitBody::AssistantPortraitBody(LearningSession session, QWidget* parent)
    : LearningBody(std::move(session), parent) {
  rebuild();
  load();
}

void AssistantPortraitBody::load() {
  _tasks.start([self = QPointer(this)] { return _load(self); });
}

QCoro::Task<> AssistantPortraitBody::_load(QPointer<AssistantPortraitBody> self) {
  auto loading = loadInto(self, &AssistantPortraitBody::_portrait, [](std::shared_ptr<Api> api) {
    return assistant::portrait(std::move(api));
  });
  const std::shared_ptr<Api> api = co_await std::move(loading);
  if (!api || !self) co_return;
  try {
    auto asked = assistant::noteRevisions(api);
    std::vector<assistant::NotesRevision> revisions = co_await std::move(asked);
    if (!self) co_return;
    self->_revisions = std::move(revisions);
    self->rebuildLater();
  } catch (const std::exception& e) {
    // The earlier history stays.
    qCInfo(lcArea) << "notes revisions not read:" << e.what();
  }
}

void AssistantPortraitBody::rebuild() {
  QVBoxLayout* col = fresh();
  QWidget* host = col->parentWidget();
  if (unloaded(col, _portrait.has_value(), [this] { load(); })) return;
  const AppTokens& t = AppTokens::of(this);
  const QDateTime now = _session.now ? _session.now() : QDateTime::currentDateTime();
  const assistant::AssistantPortrait& p = *_portrait;
  col->addWidget(text(QStringLiteral("Портрет собирается по вашим словам и поведению и помогает помощнику выбирать за "
                                     "вас. Он не отменяет подтверждений."),
                      AppText::caption(), t.text3, host, QStringLiteral("portrait-about")));
  col->addWidget(appSectionTitle(QStringLiteral("Что я понял"), host));
  QList<QWidget*> sections;
  if (!p.dreaming) {
    sections << line(QStringLiteral("Ночная уборка выключена: портрет не используется"), QStringLiteral("portrait-off"),
                     host);
  } else if (p.sections.empty()) {
    sections << line(QStringLiteral("Портрет пока пуст. Он появится после первой ночной уборки"),
                     QStringLiteral("portrait-empty"), host);
  } else {
    for (const assistant::PortraitSection& s : p.sections) {
      AppRow::Options o;
      o.title = s.title;
      o.subtitle = s.text;
      o.maxLines = 8;
      auto* row = new AppRow(std::move(o), host);
      row->setObjectName(QStringLiteral("portrait-") + s.key);
      sections << row;
    }
  }
  col->addWidget(card(sections));
  if (p.dreamError) {
    col->addWidget(text(QStringLiteral("Ошибка уборки: ") + *p.dreamError, AppText::caption(), t.red, host,
                        QStringLiteral("portrait-status")));
  } else if (const QString when = whenText(p.dreamAt, now); !when.isEmpty()) {
    col->addWidget(text(QStringLiteral("Последняя уборка: ") + when, AppText::caption(), t.text3, host,
                        QStringLiteral("portrait-status")));
  }
  col->addWidget(appSectionTitle(QStringLiteral("История уборок"), host));
  QList<QWidget*> rows;
  if (_revisions.empty()) rows << line(QStringLiteral("Пока пусто"), QStringLiteral("revisions-empty"), host);
  QPointer<AssistantPortraitBody> self(this);
  for (const assistant::NotesRevision& r : _revisions) {
    QStringList below;
    if (!r.summary.isEmpty()) below << r.summary;
    below << QStringLiteral("заметок: ") + QString::number(r.notes);
    AppRow::Options o;
    o.title = notesRevisionBy(r.by) + QStringLiteral(" · ") + whenText(r.createdAt, now);
    o.subtitle = below.join(QStringLiteral(" · "));
    o.maxLines = 4;
    const QString id = r.id;
    auto* back = new AppButton(QStringLiteral("Вернуть"), [self, id] {
      if (self) self->_tasks.start([self, id] { return _rollback(self, id); });
    }, AppButtonKind::secondary, AppButtonSize::sm, host);
    back->setObjectName(QStringLiteral("revision-back-") + id);
    back->setEnabled(!_busy);
    o.below = leftAligned(back, host);
    auto* row = new AppRow(std::move(o), host);
    row->setObjectName(QStringLiteral("revision-") + id);
    rows << row;
  }
  col->addWidget(card(rows));
  col->addStretch(1);
}

QCoro::Task<> AssistantPortraitBody::_rollback(QPointer<AssistantPortraitBody> self, QString revisionId) {
  if (!self) co_return;
  auto asked = AppDialog::confirm(self,
                                  QStringLiteral("Они станут такими, какими были до этой уборки. Нынешнее состояние "
                                                 "останется в истории: откат можно отменить."),
                                  QStringLiteral("Вернуть"), QStringLiteral("Вернуть заметки и портрет?"));
  const bool yes = co_await std::move(asked);
  if (!self || !yes || self->_busy) co_return;
  std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr;
  if (!api) co_return;
  self->_busy = true;
  self->rebuildLater();
  try {
    auto sent = assistant::rollbackNotes(api, revisionId);
    co_await std::move(sent);
    if (!self) co_return;
    self->say(QStringLiteral("Заметки и портрет возвращены"));
    auto reload = _load(self);
    co_await std::move(reload);
  } catch (...) {
    const QString why = assistantError(std::current_exception());
    if (self) self->say(why, FailureKind::other);
  }
  if (!self) co_return;
  self->_busy = false;
  self->rebuildLater();
}

settings::SubScreen* makePortraitPage(LearningSession session) {
  return new settings::SubScreen(QStringLiteral("Портрет"), new AssistantPortraitBody(std::move(session)));
}

}  // namespace assistant_settings
