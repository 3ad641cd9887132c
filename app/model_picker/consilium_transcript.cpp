#include "model_picker/consilium_transcript.h"

#include <QHBoxLayout>
#include <QPainter>
#include <cmath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "api/api.h"
#include "core/failures.h"
#include "core/url_path.h"
#include "model_picker/consilium_marks.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "reply/markdown_cache.h"
#include "reply/markdown_fast.h"
#include "reply/rich_elements.h"
#include "state/models_face.h"
#include "ui/blocks/block_pane.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.picker")

namespace {

KitLabel* label(const QString& s, const TextStyle& style, const QColor& color, int lines, QWidget* parent) {
  return new KitLabel(s, style, color, lines, parent);
}

// A pressable area around a column of content.
class Area : public Pressable {
 public:
  explicit Area(QWidget* parent) : Pressable(parent) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(4);
  }
  QVBoxLayout* column() const { return _column; }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return layout()->heightForWidth(w); }

 protected:
  void paintContent(QPainter&) override {}

 private:
  QVBoxLayout* _column;
};

// A tab pill of the page strip.
class Tab : public Pressable {
 public:
  Tab(const QString& text, bool shown, QWidget* parent) : Pressable(parent), _text(text), _shown(shown) {
    setSemanticLabel(text);
    setSelected(shown);
    setRadius(999);
  }
  QSize sizeHint() const override {
    return QSize(int(std::ceil(textWidth(_text, style()))) + 28, 30);
  }
  const QString& text() const { return _text; }
  bool shown() const { return _shown; }

 protected:
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(QRectF(rect()), 999), _shown ? t.accentTint : t.fill);
    drawLine(p, _text, style(), QRectF(rect()), Qt::AlignHCenter, _shown ? t.accentText : t.text2);
  }

 private:
  TextStyle style() const { return AppText::weight(rich::richLabel(), _shown ? 600 : 500); }
  QString _text;
  bool _shown;
};

class Skeleton : public QWidget {
 public:
  explicit Skeleton(QWidget* parent) : QWidget(parent) { setMinimumHeight(200); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = AppTokens::of(this).fill;
    const qreal w = width();
    p.fillPath(roundedRect(QRectF(0, 0, 180, 28), 8), fill);
    qreal y = 44;
    for (int i = 0; i < 3; ++i) {
      p.fillPath(roundedRect(QRectF(0, y, 24, 24), 12), fill);
      p.fillPath(roundedRect(QRectF(34, y + 4, w - 34, 16), 6), fill);
      p.fillPath(roundedRect(QRectF(34, y + 26, w - 34, 12), 6), fill);
      y += 52;
    }
  }
};

// The answers' and critiques' sheet: the block body in the primary colour,
// headings and code a little apart, 8 between blocks.
md::StyleSheet answerSheet(const AppTokens& t, qreal scale) {
  md::StyleSheet sheet;
  TextStyle body = rich::richBody();
  body.color = t.text;
  const TextStyle scaled = AppTextScale::apply(body, scale);
  sheet.styles.insert(QStringLiteral("p"), scaled);
  sheet.styles.insert(QStringLiteral("li"), scaled);
  TextStyle quote = scaled;
  quote.color = t.text2;
  sheet.styles.insert(QStringLiteral("blockquote"), quote);
  for (const auto& [tag, weight] : {std::pair{"h1", 650}, {"h2", 650}, {"h3", 600}})
    sheet.styles.insert(QString::fromLatin1(tag), AppText::weight(scaled, weight));
  TextStyle code = AppText::code();
  code.size = (body.size > 0 ? body.size : 14) - 1.5;
  code.color = t.text;
  const TextStyle codeScaled = AppTextScale::apply(code, scale);
  sheet.styles.insert(QStringLiteral("code"), codeScaled);
  sheet.styles.insert(QStringLiteral("pre"), codeScaled);
  sheet.text = t.text;
  sheet.muted = t.text2;
  sheet.link = t.accent;
  sheet.codeBackground = t.fill;
  sheet.codeBlockBackground = t.fill;
  sheet.blockSpacing = 8;
  sheet.codePadding = 10;
  sheet.radius = 8;
  return sheet;
}

// An answer's or critique's text as markdown; links open through the
// environment, pictures show their alt text.
feed::BlockPane* markdownPane(const QString& text, const feed::RichBlockContext& env, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  const qreal scale = AppTextScale::instance().effective();
  rich::MarkdownParams params;
  params.text = text;
  params.scope = QStringLiteral("consilium");
  params.extensionSet = &rich::fastMarkdownSet();
  params.styleSheet = answerSheet(t, scale);
  params.tokens = &t;
  params.textScale = scale;
  const auto open = env.openLink;
  params.onTapLink = [open](const QString&, const QString& href, const QString&) {
    if (open && !href.isEmpty()) open(href);
  };
  return new feed::BlockPane(std::make_shared<rich::SharedMarkdownBody>(std::move(params)), parent);
}

QString levelWord(const std::optional<QString>& level) {
  if (level == QStringLiteral("unanimous")) return QStringLiteral("Согласны");
  if (level == QStringLiteral("majority")) return QStringLiteral("Большинство");
  if (level == QStringLiteral("split")) return QStringLiteral("Мнения разошлись");
  return {};
}

}  // namespace

ConsiliumTranscript::ConsiliumTranscript(feed::RichBlockContext env, QString turnId, ConsiliumBlock block,
                                         QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _turnId(std::move(turnId)), _block(std::move(block)) {
  setObjectName(QStringLiteral("consilium-transcript"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _rebuild();
  _tasks.start([&] { return load(); });
}

QString ConsiliumTranscript::pathOf(const QString& turnId) {
  return QStringLiteral("/v1/turns/") + pathSegment(turnId) + QStringLiteral("/consilium");
}

int ConsiliumTranscript::page() const {
  const int rounds = _status ? int(_status->rounds.size()) : 0;
  int p = 0;
  if (_picked)
    p = *_picked;
  else if (_status && _status->verdict)
    p = rounds;
  else
    p = std::max(rounds - 1, 0);
  return std::clamp(p, 0, rounds);
}

void ConsiliumTranscript::showPage(int index) {
  _picked = index;
  _rebuild();
}

QCoro::Task<> ConsiliumTranscript::load() {
  QPointer<ConsiliumTranscript> self(this);
  _failed = false;
  _rebuild();
  auto api = _env.api;
  try {
    if (!api) throw std::runtime_error("no api");
    auto call = api->call(QStringLiteral("GET"), pathOf(_turnId));
    Json answer = co_await std::move(call);
    if (!self) co_return;
    if (!answer.is_object()) throw std::runtime_error("bad answer");
    _status = ConsiliumState::fromJson(answer);
  } catch (...) {
    logDropped(lcArea(), "GET /v1/turns/…/consilium");
    if (!self) co_return;
    _failed = true;
  }
  _rebuild();
}

void ConsiliumTranscript::_rebuild() {
  if (_shown) {
    _shown->hide();
    _shown->deleteLater();
  }
  const AppTokens& t = AppTokens::of(this);
  QWidget* view = nullptr;
  if (_failed) {
    view = new QWidget(this);
    auto* col = new QVBoxLayout(view);
    col->addStretch(1);
    auto* text = label(QStringLiteral("Не удалось загрузить ход обсуждения."), rich::richBody(), t.text2, 0, view);
    text->setAlignment(Qt::AlignHCenter);
    col->addWidget(text);
    QPointer<ConsiliumTranscript> self(this);
    auto* retry = new AppButton(QStringLiteral("Повторить"), [self] {
      if (self) self->_tasks.start([&] { return self->load(); });
    }, AppButtonKind::text, AppButtonSize::sm, view);
    retry->setObjectName(QStringLiteral("consilium-retry"));
    col->addWidget(retry, 0, Qt::AlignHCenter);
    col->addStretch(1);
  } else if (!_status) {
    view = new Skeleton(this);
    view->setObjectName(QStringLiteral("consilium-skeleton"));
  } else {
    view = _pages();
  }
  _column->addWidget(view, 1);
  _shown = view;
  view->show();
}

QWidget* ConsiliumTranscript::_pages() {
  const ConsiliumState& st = *_status;
  const int shown = page();
  auto* box = new QWidget(this);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  auto* strip = new QScrollArea(box);
  strip->setObjectName(QStringLiteral("consilium-tabs"));
  strip->setFrameShape(QFrame::NoFrame);
  strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setFixedHeight(40);
  auto* tabs = new QWidget(strip);
  auto* row = new QHBoxLayout(tabs);
  row->setContentsMargins(0, 5, 0, 5);
  row->setSpacing(6);
  QPointer<ConsiliumTranscript> self(this);
  const int pages = int(st.rounds.size()) + 1;
  for (int i = 0; i < pages; ++i) {
    QString text = QStringLiteral("Итог");
    if (i < int(st.rounds.size())) {
      const ConsiliumRound& r = st.rounds[std::size_t(i)];
      text = QString::number(r.n) + QStringLiteral(" · ") +
             (r.kind == QLatin1String("review") ? QStringLiteral("Разбор") : QStringLiteral("Ответы"));
    }
    auto* tab = new Tab(text, i == shown, tabs);
    tab->setObjectName(QStringLiteral("consilium-tab-") + QString::number(i));
    tab->setOnTap([self, i] {
      if (self) self->showPage(i);
    });
    row->addWidget(tab);
  }
  row->addStretch(1);
  strip->setWidget(tabs);
  strip->setWidgetResizable(true);
  col->addWidget(strip);

  auto* scroll = new QScrollArea(box);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  QWidget* content = shown < int(st.rounds.size()) ? _round(st.rounds[std::size_t(shown)]) : _verdict();
  content->setObjectName(QStringLiteral("consilium-page-") + QString::number(shown));
  scroll->setWidget(content);
  col->addWidget(scroll, 1);
  return box;
}

QWidget* ConsiliumTranscript::_round(const ConsiliumRound& round) {
  const AppTokens& t = AppTokens::of(this);
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 16);
  col->setSpacing(10);
  if (round.agreement) {
    const ConsiliumAgreement& a = *round.agreement;
    QStringList parts;
    if (const QString w = levelWord(a.level); !w.isEmpty()) parts << w;
    if (const QString l = agreementLine(a.groups); !l.isEmpty()) parts << l;
    if (!parts.isEmpty() || a.crux) {
      auto* agree = new QWidget(page);
      agree->setObjectName(QStringLiteral("consilium-round-agreement"));
      auto* ac = new QVBoxLayout(agree);
      ac->setContentsMargins(12, 10, 12, 10);
      ac->setSpacing(2);
      ac->addWidget(label(QStringLiteral("Согласие после раунда"), rich::richCaption(), t.text3, 1, agree));
      if (!parts.isEmpty()) ac->addWidget(label(parts.join(QStringLiteral(" · ")), rich::richLabel(), t.text, 0, agree));
      if (a.crux) ac->addWidget(label(QStringLiteral("Спор: ") + *a.crux, rich::richCaption(), t.text2, 0, agree));
      agree->setAutoFillBackground(true);
      QPalette pal = agree->palette();
      pal.setColor(QPalette::Window, t.fill);
      agree->setPalette(pal);
      col->addWidget(agree);
    }
  }
  const bool review = round.kind == QLatin1String("review");
  for (const ConsiliumAnswer& a : round.answers) col->addWidget(_answer(a, review));
  if (round.answers.empty()) col->addWidget(label(QStringLiteral("В этом раунде ответов нет."), rich::richBody(), t.text3, 0, page));
  col->addStretch(1);
  return page;
}

namespace {

// One answer: its header always, the critique and the text when opened.
class AnswerTile : public QWidget {
 public:
  AnswerTile(const ConsiliumAnswer& a, bool review, feed::RichBlockContext env, QWidget* parent)
      : QWidget(parent), _a(a), _env(std::move(env)), _critique(review), _review(review) {
    const Json models = ModelsFace(_env.appState).modelList();
    _name = consiliumModelIn(models, a.model);
    _effort = effortBadgeText(consiliumMaxEffort(models, a.model, a.effort));
    setObjectName(QStringLiteral("consilium-answer-") + a.letter);
    _col = new QVBoxLayout(this);
    _col->setContentsMargins(0, 0, 0, 0);
    _col->setSpacing(6);
    _build();
  }
  bool expandable() const { return !_a.failed && (_a.text || _a.critique); }
  bool expanded() const { return _expanded; }
  QString statusLine() const {
    if (_a.failed) return QStringLiteral("не ответил");
    if (!_review || !_a.changed) return {};
    if (*_a.changed) return QStringLiteral("изменил позицию") + (_a.because ? QStringLiteral(": ") + *_a.because : QString());
    return QStringLiteral("остался при своём");
  }

 private:
  void _build() {
    while (QLayoutItem* item = _col->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    const AppTokens& t = AppTokens::of(this);
    const bool failed = _a.failed;
    auto* head = new Area(this);
    head->setObjectName(QStringLiteral("consilium-answer-head-") + _a.letter);
    head->setSemanticLabel((_expanded ? QStringLiteral("Свернуть ответ ") : QStringLiteral("Раскрыть ответ ")) + _a.letter);
    if (expandable())
      head->setOnTap([this] {
        _expanded = !_expanded;
        QMetaObject::invokeMethod(this, [this] { _build(); }, Qt::QueuedConnection);
      });
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    line->addWidget(new SeatBadgeView(_a.letter, failed, head), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    QStringList meta;
    if (!_effort.isEmpty()) meta << _effort;
    if (_a.reads > 0 && !failed) meta << QStringLiteral("изучено: ") + QString::number(_a.reads);
    QString name = _name;
    if (!meta.isEmpty()) name += QStringLiteral(" · ") + meta.join(QStringLiteral(" · "));
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(label(name, rich::richLabel(), failed ? t.text3 : t.text, 1, head), 1);
    if (_a.confidence && !failed)
      nameRow->addWidget(label(QStringLiteral("уверенность ") + percentText(_a.confidence), AppText::tnum(rich::richCaption()),
                               t.text3, 1, head));
    if (expandable()) {
      auto* chevron = new LucideIcon(_expanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"), 16, head);
      chevron->setColor(t.text3);
      nameRow->addWidget(chevron);
    }
    text->addLayout(nameRow);
    if (_a.position && !failed) text->addWidget(label(*_a.position, rich::richCaption(), t.text2, _expanded ? 0 : 2, head));
    if (_a.disputes && !failed)
      text->addWidget(label(QStringLiteral("Спорные моменты: ") + *_a.disputes, rich::richCaption(), t.amber, _expanded ? 0 : 2, head));
    if (const QString s = statusLine(); !s.isEmpty())
      text->addWidget(label(s, rich::richCaption(), _a.changed == true ? t.amber : t.text3, 0, head));
    line->addLayout(text, 1);
    head->column()->addLayout(line);
    _col->addWidget(head);
    if (!_expanded) return;
    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette pal = rule->palette();
    pal.setColor(QPalette::Window, t.divider);
    rule->setPalette(pal);
    _col->addWidget(rule);
    if (_a.critique) {
      auto* toggle = new Area(this);
      toggle->setObjectName(QStringLiteral("consilium-critique-") + _a.letter);
      toggle->setSemanticLabel(QStringLiteral("Разбор и спор"));
      auto* tl = new QHBoxLayout;
      auto* chevron = new LucideIcon(_critique ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"), 14, toggle);
      chevron->setColor(t.text3);
      tl->addWidget(chevron);
      tl->addWidget(label(QStringLiteral("Разбор и спор"), rich::richLabel(), t.text2, 1, toggle), 1);
      toggle->column()->addLayout(tl);
      toggle->setOnTap([this] {
        _critique = !_critique;
        QMetaObject::invokeMethod(this, [this] { _build(); }, Qt::QueuedConnection);
      });
      _col->addWidget(toggle);
      if (_critique) {
        auto* critique = markdownPane(*_a.critique, _env, this);
        critique->setObjectName(QStringLiteral("consilium-critique-text-") + _a.letter);
        _col->addWidget(critique);
      }
    }
    if (_a.text) {
      auto* body = markdownPane(*_a.text, _env, this);
      body->setObjectName(QStringLiteral("consilium-answer-text-") + _a.letter);
      _col->addWidget(body);
    } else {
      _col->addWidget(label(QStringLiteral("Ответа нет."), rich::richBody(), t.text3, 0, this));
    }
  }

  ConsiliumAnswer _a;
  feed::RichBlockContext _env;
  bool _critique, _review;
  bool _expanded = false;
  QString _name, _effort;
  QVBoxLayout* _col;
};

}  // namespace

QWidget* ConsiliumTranscript::_answer(const ConsiliumAnswer& answer, bool review) {
  return new AnswerTile(answer, review, _env, nullptr);
}

QWidget* ConsiliumTranscript::_verdict() {
  const AppTokens& t = AppTokens::of(this);
  const ConsiliumState& st = *_status;
  auto* page = new QWidget;
  page->setProperty("verdict", true);
  auto* col = new QVBoxLayout(page);
  // The outcome plate stands clear of the page's top edge.
  col->setContentsMargins(0, 8, 0, 16);
  col->setSpacing(10);
  auto* inner = new QWidget(page);
  inner->setObjectName(QStringLiteral("consilium-verdict"));
  auto* v = new QVBoxLayout(inner);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  col->addWidget(inner);
  col->addStretch(1);
  if (!st.verdict) {
    const QString stage = stageWord(st.stage);
    v->addWidget(label(stage.isEmpty() ? QStringLiteral("Итога нет.") : stage + QStringLiteral(". Итога нет."),
                       rich::richBody(), t.text2, 0, inner));
    return page;
  }
  const ConsiliumVerdict& verdict = *st.verdict;
  int answered = int(std::count_if(st.seats.begin(), st.seats.end(),
                                   [](const ConsiliumSeat& s) { return s.status != QLatin1String("failed"); }));
  if (answered == 0) answered = _block.answered();
  auto* head = new QHBoxLayout;
  auto* plate = new AppBadge(outcomeWord(verdict.outcome, answered, int(verdict.dissent.size())),
                             outcomePlateOptions(t, verdict.outcome), inner);
  plate->setObjectName(QStringLiteral("consilium-outcome"));
  head->addWidget(plate, 0, Qt::AlignVCenter);
  if (const QString pct = percentText(verdict.confidence); !pct.isEmpty())
    head->addWidget(label(QStringLiteral("уверенность ") + pct, AppText::tnum(rich::richCaption()), t.text3, 1, inner), 0,
                    Qt::AlignVCenter);
  head->addStretch(1);
  v->addLayout(head);
  if (verdict.summary) v->addWidget(label(*verdict.summary, rich::richBody(), t.text, 0, inner));
  const Json models = ModelsFace(_env.appState).modelList();
  QStringList dissent;
  for (const QString& letter : verdict.dissent) {
    const auto seat = std::find_if(st.seats.begin(), st.seats.end(), [&](const ConsiliumSeat& s) { return s.letter == letter; });
    dissent << (seat == st.seats.end() ? letter : letter + QStringLiteral(" — ") + consiliumModelIn(models, seat->model));
  }
  const int rounds = int(st.rounds.size());
  const std::pair<QString, QString> rows[] = {
      {QStringLiteral("Особое мнение"), dissent.join(QStringLiteral("; "))},
      {QStringLiteral("Почему остановились"), stopWord(st.stopReason.value_or(QString()))},
      {QStringLiteral("Итого"), summaryLine(st.calls, rounds > 1 ? std::optional<int>(rounds) : std::nullopt, st.elapsedSeconds)},
  };
  for (const auto& [title, body] : rows) {
    if (body.isEmpty()) continue;
    v->addWidget(label(title, rich::richCaption(), t.text3, 1, inner));
    auto* b = label(body, rich::richBody(), t.text, 0, inner);
    b->setObjectName(QStringLiteral("consilium-row-") + title);
    v->addWidget(b);
  }
  return page;
}

QCoro::Task<> showConsiliumTranscript(QWidget* context, ConsiliumBlock block, feed::RichBlockContext env,
                                      QString turnId) {
  if (!context) co_return;
  QWidget* window = context->window();
  const bool narrow = isNarrow(context);
  const int windowHeight = window ? window->height() : 800;
  AppModalBuilder build = [block, env, turnId, narrow, windowHeight](AppModalHost* host) -> QWidget* {
    auto* view = new ConsiliumTranscript(env, turnId, block);
    if (narrow) {
      view->setFixedHeight(int(0.84 * windowHeight));
      view->setContentsMargins(20, 0, 20, 0);
      return view;
    }
    view->setFixedHeight(std::clamp(windowHeight - 220, 0, 580));
    QPointer<AppModalHost> h(host);
    auto* close = new AppButton(QStringLiteral("Закрыть"), [h] {
      if (h && !h->closing()) h->close(true);
    }, AppButtonKind::text);
    close->setObjectName(QStringLiteral("consilium-close"));
    AppDialog::Options d;
    d.title = QStringLiteral("Ход обсуждения");
    d.content = view;
    d.actions = {close};
    d.width = 720;
    auto* dialog = new AppDialog(std::move(d), host);
    dialog->setObjectName(QStringLiteral("consilium-transcript-dialog"));
    return dialog;
  };
  if (narrow) {
    AppSheetOptions o;
    o.title = QStringLiteral("Ход обсуждения");
    o.closable = true;
    o.scroll = false;
    auto shown = showAppSheet<bool>(context, std::move(build), o);
    co_await std::move(shown);
  } else {
    auto shown = showAppDialog<bool>(context, std::move(build));
    co_await std::move(shown);
  }
}
