#include "model_picker/consilium_setup.h"

#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "api/providers.h"
#include "core/js_text.h"
#include "model_picker/consilium_model.h"
#include "model_picker/model_choice.h"
#include "model_picker/model_sheet.h"
#include "platform/async.h"
#include "state/models_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

const QString kLetters = QStringLiteral("ABCD");

QString textForm(const Json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_number() || v.is_boolean()) return QString::fromStdString(v.dump());
  return {};
}

std::optional<QString> resolve(const QString& id, const QSet<QString>& known) {
  if (known.contains(id)) return id;
  const QString c = providers::canonicalModelId(id);
  if (c != id && known.contains(c)) return c;
  return std::nullopt;
}

const Json* recordOf(const Json& models, const QString& id) {
  if (!models.is_array()) return nullptr;
  for (const Json& m : models)
    if (jsonString(m, "id") == id) return &m;
  return nullptr;
}

// One model of the member list: its label, depth, limit and round mark.
class MemberRow : public Pressable {
 public:
  // `effort` is the model's deepest effort as the server names it.
  MemberRow(QString label, std::optional<QString> effort, std::optional<QString> letter,
            bool atLimit, std::optional<WindowLimit> limit, std::function<void()> onTap,
            QWidget* parent)
      : Pressable(parent),
        _label(oneLineLabel(label.left(1024))),
        _effort(std::move(effort)),
        _letter(std::move(letter)),
        _atLimit(atLimit),
        _limit(std::move(limit)) {
    if (!_atLimit) setOnTap(std::move(onTap));
    setRadius(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSelected(_letter.has_value());
  }
  QString effortCaption() const {
    const QString badge = effortBadgeText(_effort);
    if (badge.isEmpty()) return {};
    return jsTrim(*_effort) == QLatin1String("on") ? badge : QStringLiteral("глубина ") + badge;
  }
  QSize sizeHint() const override { return QSize(400, 34); }
  QSize minimumSizeHint() const override { return QSize(120, 34); }
  KitSemantics semantics() const override {
    KitSemantics s = Pressable::semantics();
    QStringList parts{_label};
    if (!effortCaption().isEmpty()) parts << effortCaption();
    if (_letter) parts << QStringLiteral("участник ") + *_letter;
    if (_atLimit) parts << QStringLiteral("предел участников");
    s.name = parts.join(QStringLiteral(". "));
    s.role = QAccessible::Button;
    s.enabled = !_atLimit;
    s.selected = _letter.has_value();
    return s;
  }

 protected:
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_atLimit) p.setOpacity(0.4);
    const QRectF r(rect());
    const TextStyle label = AppTextScale::at(this, styled(AppText::desktop().body, 13.5, 19.0 / 13.5, _letter ? 600 : 400));
    const TextStyle small = AppTextScale::at(this, AppText::tnum(styled(AppText::caption(), 12, 16.0 / 12, 400)));
    const QRectF mark(r.right() - 8 - 22, (r.height() - 22) / 2, 22, 22);
    QString tail = effortCaption();
    if (_limit)
      tail += (tail.isEmpty() ? QString() : QStringLiteral("   ")) + limitWord(*_limit) + QStringLiteral(" · ") +
              QString::number(std::lround(_limit->used)) + QStringLiteral(" %");
    const qreal tailW = std::min(textWidth(tail, small), r.width() / 2);
    drawLine(p, tail, small, QRectF(mark.left() - 10 - tailW, 0, tailW, r.height()), Qt::AlignRight, t.text3);
    drawLine(p, _label, label, QRectF(8, 0, std::max<qreal>(0, mark.left() - 20 - tailW - 8), r.height()), Qt::AlignLeft,
             t.text);
    if (_letter) {
      p.setPen(Qt::NoPen);
      p.setBrush(t.accent);
      p.drawEllipse(mark);
      drawLine(p, *_letter, styled(AppText::caption(), 12, 1, 650), mark, Qt::AlignCenter, t.onAccent);
    } else {
      p.setPen(QPen(t.border, 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(mark.adjusted(1, 1, -1, -1));
    }
  }

 private:
  QString _label;
  std::optional<QString> _effort;
  std::optional<QString> _letter;
  bool _atLimit;
  std::optional<WindowLimit> _limit;
};

class ChairPill : public Pressable {
 public:
  ChairPill(QString text, bool chosen, std::function<void()> onTap, QWidget* parent)
      : Pressable(parent), _text(oneLineLabel(text.left(512))), _chosen(chosen) {
    setOnTap(std::move(onTap));
    setRadius(999);
    setSelected(chosen);
  }
  QSize sizeHint() const override { return contentSize(); }
  QSize minimumSizeHint() const override { return contentSize(); }
  KitSemantics semantics() const override {
    KitSemantics s = Pressable::semantics();
    s.name = QStringLiteral("Председатель: ") + _text;
    s.selected = _chosen;
    return s;
  }

 protected:
  TextStyle style() const { return AppTextScale::at(this, styled(AppText::caption(), 12.5, 1.2, _chosen ? 600 : 400)); }
  QSize contentSize() const override {
    const qreal w = textWidth(_text, style()) + 24 + 2;
    return QSize(int(std::ceil(std::min<qreal>(240, w))), 30);
  }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (_chosen) {
      p.setPen(Qt::NoPen);
      p.setBrush(t.accentTint);
    } else {
      p.setPen(QPen(t.border, 1));
      p.setBrush(Qt::NoBrush);
    }
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    drawLine(p, _text, style(), r.adjusted(12, 0, -12, 0), Qt::AlignCenter, _chosen ? t.accentText : t.text);
  }

 private:
  QString _text;
  bool _chosen;
};

}  // namespace

ConsiliumDraft ConsiliumDraft::from(const Json& stored, const QSet<QString>& known) {
  ConsiliumDraft d;
  if (!stored.is_object()) return d;
  if (const Json* members = jsonFind(stored, "members"); members && members->is_array())
    for (const Json& m : *members) {
      if (d.members.size() >= kMaxMembers) break;
      const auto id = resolve(textForm(m), known);
      if (id && !d.members.contains(*id)) d.members << *id;
    }
  if (const Json* r = jsonFind(stored, "rounds"); r && r->is_number()) {
    const double v = r->get<double>();
    if (std::isfinite(v) && v == std::floor(v) && v >= 1 && v <= 3) d.rounds = int(v);
  }
  if (const Json* c = jsonFind(stored, "chair"); c && c->is_string())
    if (const auto id = resolve(textForm(*c), known); id && d.members.contains(*id)) d.chair = id;
  if (!d.chair && !d.members.isEmpty()) d.chair = d.members.front();
  return d;
}

void ConsiliumDraft::toggle(const QString& id) {
  if (members.contains(id)) {
    members.removeAll(id);
    if (chair == id) chair = members.isEmpty() ? std::nullopt : std::optional<QString>(members.front());
    return;
  }
  if (members.size() >= kMaxMembers) return;
  members << id;
  if (!chair) chair = id;
}

void ConsiliumDraft::setChair(const QString& id) {
  if (members.contains(id)) chair = id;
}

std::optional<QString> ConsiliumDraft::letterOf(const QString& id) const {
  const int i = int(members.indexOf(id));
  if (i < 0 || i >= kLetters.size()) return std::nullopt;
  return QString(kLetters.at(i));
}

int ConsiliumDraft::estimate() const { return (std::max<int>(int(members.size()), 2) + 1) * (rounds + 1); }

Json ConsiliumDraft::map() const {
  Json list = Json::array();
  for (const QString& m : members) list.push_back(m.toStdString());
  const QString c = chair.value_or(members.isEmpty() ? QString() : members.front());
  return Json{{"members", list}, {"chair", c.toStdString()}, {"rounds", rounds}};
}

ConsiliumSetup::ConsiliumSetup(ModelsFace state, std::function<void()> close, QWidget* parent)
    : QWidget(parent), _state(state), _close(std::move(close)) {
  setObjectName(QStringLiteral("consilium-setup"));
  const AppTokens& t = AppTokens::of(parent ? parent : this);
  if (state) {
    QSet<QString> known;
    for (const Json& m : state.modelList())
      if (auto id = jsonString(m, "id")) known.insert(*id);
    Json stored = state.consilium();
    _existing = !stored.is_null();
    if (stored.is_null()) stored = state.lastConsilium();
    _draft = ConsiliumDraft::from(stored, known);
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const TextStyle body = styled(AppText::desktop().body, 13.5, 19.0 / 13.5, 400);
  const TextStyle head = styled(AppText::caption(), 12.5, 1.3, 600);
  column->addWidget(new KitLabel(QStringLiteral("Модели на максимальной глубине мышления изучают приложенные файлы, "
                                                "отвечают независимо и спорят по существу."),
                                 body, t.text2, 0, this));
  auto* heading = new QHBoxLayout;
  heading->addWidget(new KitLabel(QStringLiteral("Участники · 2–4"), head, t.text, 1, this), 1);
  _count = new KitLabel(QString(), AppText::tnum(head), t.text3, 1, this);
  _count->setAlignment(Qt::AlignRight);
  heading->addWidget(_count);
  column->addLayout(heading);
  _listBox = new QWidget(this);
  _list = new QVBoxLayout(_listBox);
  _list->setContentsMargins(0, 0, 0, 0);
  _list->setSpacing(0);
  column->addWidget(_listBox);
  _rounds = new AppSegmented({{1, QStringLiteral("1"), {}}, {2, QStringLiteral("2"), {}}, {3, QStringLiteral("3"), {}}},
                             _draft.rounds, [this](const QVariant& v) {
                               _draft.rounds = std::clamp(v.toInt(), 1, 3);
                               _syncActions();
                             });
  _rounds->setObjectName(QStringLiteral("consilium-rounds"));
  _estimate = new KitLabel(QString(), styled(AppText::desktop().body, 13.5, 19.0 / 13.5, 500), t.text, 2, this);
  _estimate->setObjectName(QStringLiteral("consilium-estimate"));
  _cancel = new AppButton(QStringLiteral("Отмена"), [this] {
    if (_close) _close();
  }, AppButtonKind::text);
  _cancel->setObjectName(QStringLiteral("consilium-cancel"));
  if (_existing) {
    _off = new AppButton(QStringLiteral("Выключить"), [this] { save(true); }, AppButtonKind::secondary);
    _off->setObjectName(QStringLiteral("consilium-off"));
  }
  _save = new AppButton(_existing ? QStringLiteral("Сохранить") : QStringLiteral("Включить консилиум"),
                        [this] { save(false); }, AppButtonKind::primary);
  _save->setObjectName(QStringLiteral("consilium-save"));
  state.onChanged(this, [this] { rebuild(); });
  rebuild();
}

QList<QWidget*> ConsiliumSetup::actions() const {
  QList<QWidget*> out{_cancel};
  if (_off) out << _off;
  out << _save;
  return out;
}

void ConsiliumSetup::_syncActions() {
  _count->setText(QString::number(_draft.members.size()) + QStringLiteral(" из 4"));
  _estimate->setText(QStringLiteral("До ") + QString::number(_draft.estimate()) +
                     QStringLiteral(" запросов к моделям · максимальная глубина"));
  const bool can = _draft.members.size() >= 2 && !_busy;
  _save->setOnPressed(can ? std::function<void()>([this] { save(false); }) : std::function<void()>());
  _save->setBusy(_busy);
  if (_off) _off->setOnPressed(_busy ? std::function<void()>() : std::function<void()>([this] { save(true); }));
}

void ConsiliumSetup::rebuild() {
  while (QLayoutItem* item = _list->takeAt(0)) {
    QWidget* w = item->widget();
    if (w && w != _rounds && w != _estimate) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  if (!_state) return;
  const ModelsFace& st = _state;
  const AppTokens& t = AppTokens::of(this);
  QPointer<ConsiliumSetup> self(this);
  std::vector<const Json*> listed;
  const Json models = pickableModels(st);
  for (const Json& m : models) {
    const QString id = jsonString(m, "id").value_or(QString());
    if (id.isEmpty() || providers::isAutoModel(id)) continue;
    if (isOrchestratorModel(m) && !_draft.members.contains(id)) continue;
    listed.push_back(&m);
  }
  const TextStyle head = styled(AppText::caption(), 12.5, 1.3, 600);
  const TextStyle quiet = styled(AppText::caption(), 12.5, 1.3, 400);
  if (listed.empty())
    _list->addWidget(new KitLabel(st.modelsLoading() ? QStringLiteral("Загружаем список моделей…")
                                                   : QStringLiteral("Список моделей пуст"),
                                  quiet, t.text3, 1, _listBox));
  QStringList keys;
  for (const Json* m : listed) keys << jsonString(*m, "provider").value_or(QString());
  for (const QString& provider : providers::providerOrder(keys)) {
    auto* title = new KitLabel(providers::providerName(provider), quiet, t.text3, 1, _listBox);
    title->setContentsMargins(8, 8, 8, 2);
    _list->addWidget(title);
    for (const Json* m : listed) {
      if (jsonString(*m, "provider").value_or(QString()) != provider) continue;
      const QString id = jsonString(*m, "id").value_or(QString());
      const std::optional<QString> effort = consiliumMaxEffort(st.modelList(), id);
      auto* row = new MemberRow(providers::bareLabel(jsonString(*m, "label").value_or(id)), effort, _draft.letterOf(id),
                                _draft.atLimit(id), modelLimit(st.limits(), provider, *m),
                                [self, id] {
                                  if (!self) return;
                                  self->_draft.toggle(id);
                                  self->rebuild();
                                },
                                _listBox);
      row->setObjectName(QStringLiteral("member-") + id.left(200));
      _list->addWidget(row);
    }
  }
  auto* chairHead = new KitLabel(QStringLiteral("Председатель"), head, t.text, 1, _listBox);
  chairHead->setContentsMargins(0, 10, 0, 0);
  _list->addWidget(chairHead);
  _list->addWidget(new KitLabel(QStringLiteral("Пишет итог"), quiet, t.text3, 1, _listBox));
  if (_draft.members.isEmpty()) {
    _list->addWidget(new KitLabel(QStringLiteral("Сначала выберите участников"), quiet, t.text3, 1, _listBox));
  } else {
    auto* pills = new QWidget(_listBox);
    auto* flow = new WrapLayout(pills, 6, 6);
    for (const QString& id : _draft.members) {
      const Json* rec = recordOf(st.modelList(), id);
      if (!rec) rec = recordOf(st.modelList(), providers::canonicalModelId(id));
      const QString name = rec ? providers::bareLabel(jsonString(*rec, "label").value_or(id)) : id;
      auto* pill = new ChairPill(_draft.letterOf(id).value_or(QString()) + QStringLiteral(" · ") + name,
                                 _draft.chair == id,
                                 [self, id] {
                                   if (!self) return;
                                   self->_draft.setChair(id);
                                   self->rebuild();
                                 },
                                 pills);
      pill->setObjectName(QStringLiteral("chair-") + id.left(200));
      flow->addWidget(pill);
    }
    _list->addWidget(pills);
  }
  auto* roundsHead = new KitLabel(QStringLiteral("Раунды обсуждения"), head, t.text, 1, _listBox);
  roundsHead->setContentsMargins(0, 10, 0, 0);
  _list->addWidget(roundsHead);
  _rounds->setParent(_listBox);
  _list->addWidget(_rounds, 0, Qt::AlignLeft);
  _rounds->show();
  _estimate->setParent(_listBox);
  _list->addWidget(_estimate);
  _estimate->show();
  _list->addWidget(new KitLabel(QStringLiteral("Каждый запрос расходует лимит своей модели"), quiet, t.text3, 1, _listBox));
  _syncActions();
  updateGeometry();
}

void ConsiliumSetup::save(bool off) {
  if (_busy || !_state) return;
  if (!off && _draft.members.size() < 2) return;
  _busy = true;
  _syncActions();
  QPointer<ConsiliumSetup> self(this);
  ModelsFace st = _state;
  const Json body = off ? Json() : _draft.map();
  [](QPointer<ConsiliumSetup> self, ModelsFace st, Json body) -> QCoro::Task<> {
    bool ok = false;
    try {
      auto task = st.setConsilium(std::move(body));
      ok = co_await std::move(task);
    } catch (...) {
      platform::logDropped(std::current_exception());
      ok = false;
    }
    if (!self) co_return;
    if (ok) {
      if (self->_close) self->_close();
      co_return;
    }
    self->_busy = false;
    self->_syncActions();
  }(self, st, body);
}

QCoro::Task<> showConsiliumSetup(QWidget* context, ModelsFace state) {
  if (state.modelList().empty() && !state.modelsLoading()) platform::outliving([&] { return state.loadModels(); });
  ModelsFace st = state;
  AppModalBuilder build = [st](AppModalHost* host) -> QWidget* {
    if (!st) return nullptr;
    QPointer<AppModalHost> h(host);
    auto* body = new ConsiliumSetup(st, [h] {
      if (h && !h->closing()) h->close(true);
    });
    AppDialog::Options d;
    d.title = QStringLiteral("Консилиум");
    d.content = body;
    d.actions = body->actions();
    d.width = 460;
    auto* dialog = new AppDialog(std::move(d), host);
    dialog->setObjectName(QStringLiteral("consilium-dialog"));
    return dialog;
  };
  auto shown = showAppDialog<bool>(context, std::move(build));
  co_await std::move(shown);
}
