#include "forms/copy_view.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "core/failures.h"
#include "markdown/md_build.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "reply/block_parse_cache.h"
#include "state/open_chat_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "reply/rich_elements.h"

VELMORA_LOG_AREA("velmora.forms")

namespace forms {

namespace {

TextStyle copyTextStyle(const QString& kind) {
  if (kind == QLatin1String("command")) {
    TextStyle s = AppText::answerCode(false);
    s.height = 1.6;
    return rich::shown(s);
  }
  return rich::shown(AppText::desktop().body);
}

// A child shown at most `height` high, clipped, with a fade over its foot.
class FoldBlock : public feed::WrapperBlock {
 public:
  FoldBlock(feed::BlockPtr child, qreal height) : _child(std::move(child)), _height(height) { adopt(*_child); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const QRectF r(at, lastSize());
    p.save();
    p.setClipRect(r);
    feed::WrapperBlock::paint(p, at, env);
    p.restore();
    const AppTokens& t = env.tokens ? *env.tokens : tokens();
    QLinearGradient fade(QPointF(0, r.bottom() - 36), QPointF(0, r.bottom()));
    QColor clear = t.card;
    clear.setAlpha(0);
    fade.setColorAt(0, clear);
    fade.setColorAt(1, t.card);
    p.fillRect(QRectF(r.left(), r.bottom() - 36, r.width(), 36), fade);
  }

 protected:
  QSizeF layout(qreal width) override {
    const QSizeF s = _child->size(width);
    return {s.width(), std::min(s.height(), _height)};
  }
  feed::Block* inner() const override { return _child.get(); }

 private:
  feed::BlockPtr _child;
  qreal _height;
};

}  // namespace

DraftConfirm::DraftConfirm(QString request, std::function<void(bool)> close, QWidget* parent)
    : QWidget(parent), _request(std::move(request)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(0);
  const AppTokens& t = AppTokens::of(this);
  auto* notice = new KitLabel(QStringLiteral("Агент получит это сообщение и только сохранит черновик в вашей почте — "
                                             "письмо никуда не уйдёт. Проверьте текст: его написала модель."),
                              AppText::desktop().body, t.text2, 0, this);
  column->addWidget(notice);
  column->addSpacing(12);
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("draft-request"));
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(12, 10, 12, 10);
  boxColumn->addWidget(new KitLabel(_request, AppText::desktop().body, t.text, 0, box));
  column->addWidget(box);
  column->addSpacing(16);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->addStretch(1);
  auto* cancel = new AppButton(QStringLiteral("Отмена"), [close] { close(false); }, AppButtonKind::text,
                               AppButtonSize::lg, this);
  cancel->setObjectName(QStringLiteral("draft-cancel"));
  auto* send = new AppButton(QStringLiteral("Попросить агента"), [close] { close(true); }, AppButtonKind::primary,
                             AppButtonSize::lg, this);
  send->setObjectName(QStringLiteral("draft-send"));
  send->setIcon(QStringLiteral("mail"));
  row->addWidget(cancel);
  row->addWidget(send);
  column->addLayout(row);
}

CopyBlockView::CopyBlockView(feed::RichBlockContext env, std::shared_ptr<const CopyBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {}

CopyBlockView::~CopyBlockView() { *_alive = false; }

const CopyVariant& CopyBlockView::shown() const {
  return _block->variants[std::size_t(std::clamp(_index, 0, int(_block->variants.size()) - 1))];
}

bool CopyBlockView::longText() const { return copyRoughLines(shown().text) > 12; }
bool CopyBlockView::folded() const { return longText() && !_env.live && !_expanded; }

bool CopyBlockView::canDraft() const {
  return _block->kind == QLatin1String("email") && bool(_env.send) &&
         OpenChatFace(_env.appState).agentOn() && !_env.live;
}

qreal CopyBlockView::foldHeight() const {
  const TextStyle s = copyTextStyle(_block->kind);
  const qreal size = s.size > 0 ? s.size : 15;
  return size * s.height.value_or(1.5) * 12;
}

void CopyBlockView::select(int index) {
  _index = std::clamp(index, 0, int(_block->variants.size()) - 1);
  _expanded = false;
  rebuild();
}

void CopyBlockView::toggleFold() {
  _expanded = !_expanded;
  rebuild();
}

void CopyBlockView::copy() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(shown().text);
  if (_env.say) _env.say(QStringLiteral("Скопировано"), {});
  _copied = true;
  const int generation = ++_copyGeneration;
  std::weak_ptr<bool> alive = _alive;
  auto self = weakSelf();
  auto clear = [self, alive, generation] {
    auto v = std::static_pointer_cast<CopyBlockView>(self.lock());
    if (alive.expired() || !v || v->_copyGeneration != generation) return;
    v->_copied = false;
    v->rebuild();
  };
  _env.clock->later(kCopiedMs, qApp, clear);
  rebuild();
}

void CopyBlockView::draft() {
  if (!_env.send) return;
  const QString request = draftRequest(*_block, shown().text);
  QPointer<QWidget> context = _viewport ? _viewport.data() : QApplication::activeWindow();
  std::function<QCoro::Task<bool>(QWidget*, QString)> ask = confirm;
  if (!ask) ask = [](QWidget* where, QString request) -> QCoro::Task<bool> {
    AppModalBuilder make = [request](AppModalHost* host) -> QWidget* {
      QPointer<AppModalHost> h = host;
      return new DraftConfirm(request, [h](bool yes) {
        if (h) h->close(yes);
      });
    };
    auto sheet = showAppSheet<bool>(where, std::move(make),
                                    AppSheetOptions{.title = QStringLiteral("Черновик в почте"), .closable = true});
    const std::optional<bool> yes = co_await std::move(sheet);
    co_return yes.value_or(false);
  };
  std::weak_ptr<bool> alive = _alive;
  platform::outlivingCall([](decltype(ask) ask, QPointer<QWidget> context, QString request, feed::RichBlockContext env,
                       std::weak_ptr<bool> alive) -> QCoro::Task<> {
    const bool yes = co_await ask(context.data(), request);
    if (!yes || alive.expired() || !env.send) co_return;
    bool ok = false;
    try {
      ok = co_await env.send(request);
    } catch (...) {
      logDropped(lcArea(), "draft request");
    }
    if (!env.say) co_return;
    if (ok)
      env.say(QStringLiteral("Попросил агента сохранить черновик"), {});
    else
      env.say(QStringLiteral("Не удалось отправить просьбу"), FailureKind::other);
  }, ask, context, request, _env, alive);
}

void CopyBlockView::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (rect) _viewport = viewport;
  ActionBlock::place(viewport, rect);
}

feed::BlockPtr CopyBlockView::build() {
  const AppTokens& t = tokens();
  auto self = weakSelf();
  auto view = [self] { return std::static_pointer_cast<CopyBlockView>(self.lock()); };
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);

  auto tile = boxBlock(iconBlock(copyKindIcon(_block->kind), 16, t.accentText),
                       {QMarginsF(6, 6, 6, 6), 0, 0, t.accentTint, {}, 1, 8});
  auto titles = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  titles->add(textBlock(_block->title.isEmpty() ? QStringLiteral("Текст для копирования") : _block->title,
                        AppText::weight(rich::shown(AppText::desktop().label), 600), t.text, 2));
  titles->add(textBlock(copyKindName(_block->kind), rich::shown(AppText::desktop().caption), t.text3));
  col->add(std::make_shared<feed::NoSelectBlock>(rowBlock({tile, titles}, 10, 1)));

  if (_block->variants.size() > 1) {
    auto tabs = std::make_shared<feed::WrapBlock>(6, 6);
    for (int i = 0; i < int(_block->variants.size()); ++i) {
      const bool on = i == _index;
      QColor border = on ? t.accent : t.divider;
      QColor fill;
      if (on) {
        fill = t.accent;
        fill.setAlphaF(0.14);
      }
      auto tab = boxBlock(textBlock(_block->variants[std::size_t(i)].label, rich::shown(AppText::desktop().label),
                                    on ? t.accentText : t.text2, 1),
                          {QMarginsF(10, 5, 10, 5), 0, 0, fill, border, 1, 8});
      tabs->add(pressable(tab, QStringLiteral("copy-tab-%1").arg(i), [view, i] {
        if (auto v = view()) v->select(i);
      }));
    }
    col->add(std::make_shared<feed::NoSelectBlock>(tabs), 10);
  }

  auto inner = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (_block->kind == QLatin1String("email") && (!_block->to.isEmpty() || !_block->subject.isEmpty())) {
    const auto line = [&](const QString& label, const QString& value) {
      auto text = std::make_shared<feed::TextBlock>(label + value, rich::shown(AppText::desktop().body), t.text);
      text->setRuns({{0, int(label.size()), t.text3, false, 0}, {int(label.size()), int(value.size()), {}, false, 500}});
      return text;
    };
    if (!_block->to.isEmpty()) inner->add(line(QStringLiteral("Кому: "), _block->to));
    if (!_block->subject.isEmpty()) inner->add(line(QStringLiteral("Тема: "), _block->subject));
    inner->add(std::make_shared<feed::PaintedBlock>(
                   [](qreal w) { return QSizeF(w, 1); },
                   [&t](QPainter& p, const QRectF& r, const feed::PaintEnv&) { p.fillRect(r, t.divider); }),
               8);
    inner->add(spaceBlock(0, 8));
  }
  feed::BlockPtr text = textBlock(shown().text, copyTextStyle(_block->kind), t.text);
  if (folded()) text = std::make_shared<FoldBlock>(text, foldHeight());
  inner->add(text);
  if (longText() && !_env.live) {
    inner->add(std::make_shared<feed::PaintedBlock>(
                   [](qreal w) { return QSizeF(w, 1); },
                   [&t](QPainter& p, const QRectF& r, const feed::PaintEnv&) { p.fillRect(r, t.divider); }),
               8);
    auto label = textBlock(_expanded ? QStringLiteral("Свернуть") : QStringLiteral("Показать полностью"),
                           rich::shown(AppText::desktop().label), t.accentText, 1);
    inner->add(std::make_shared<feed::NoSelectBlock>(
        pressable(boxBlock(label, {QMarginsF(0, 8, 0, 4), 0, 0, {}, {}, 1, 0, true}), QStringLiteral("copy-fold"),
                  [view] {
                    if (auto v = view()) v->toggleFold();
                  })));
  }
  col->add(boxBlock(inner, {QMarginsF(12, 10, 12, 10), 0, 0, {}, t.divider, 1, 10, true}), 10);

  std::vector<feed::BlockPtr> buttons;
  buttons.push_back(button({_copied ? QStringLiteral("Скопировано") : QStringLiteral("Скопировать"),
                            _copied ? QStringLiteral("check") : QStringLiteral("copy"), QStringLiteral("copy-copy"),
                            _copied ? ButtonKind::tonal : ButtonKind::primary, true, false, true},
                           [view] {
                             if (auto v = view()) v->copy();
                           }));
  if (canDraft())
    buttons.push_back(button({QStringLiteral("В черновик почты"), QStringLiteral("mail"), QStringLiteral("copy-draft"),
                              ButtonKind::text, true, false, true},
                             [view] {
                               if (auto v = view()) v->draft();
                             }));
  col->add(std::make_shared<feed::NoSelectBlock>(rowBlock(std::move(buttons), 4)), 10);

  auto outer = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  outer->add(spaceBlock(0, 8));
  outer->add(boxBlock(col, {QMarginsF(16, 14, 16, 14), 0, 0, t.card, t.divider, 1, 18, true}));
  outer->add(spaceBlock(0, 8));
  return outer;
}

feed::BlockPtr buildCopyBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > CopyBlock::kMaxBody) return nullptr;
  auto block = rich::cachedBlockParse<CopyBlock>(QStringLiteral("copy"), body, &CopyBlock::parse);
  if (!block) return nullptr;
  return std::make_shared<CopyBlockView>(env, block);
}

}  // namespace forms
