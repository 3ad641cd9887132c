#include "feed/reply_details.h"

#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr int kRowPad = 8;         // above and below each row
constexpr int kStackGap = 3;       // between a stacked label and its value
constexpr int kLabelWide = 132;    // label box beside the value
constexpr int kLabelNarrow = 112;  // the same in a narrow column
constexpr qreal kDetailsShare = 0.6;
constexpr qreal kSourcesShare = 0.5;

int heightOf(const QWidget* w, int width) {
  return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

// A body that scrolls once it is taller than a share of the window.
class CappedScroll : public QWidget {
 public:
  CappedScroll(QWidget* body, qreal share, QWidget* parent = nullptr) : QWidget(parent), _body(body), _share(share) {
    _area = new QScrollArea(this);
    _area->setFrameShape(QFrame::NoFrame);
    _area->setWidgetResizable(true);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->viewport()->setAutoFillBackground(false);
    _area->setWidget(body);
    body->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  QScrollArea* area() const { return _area; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const int natural = heightOf(_body, width);
    const QWidget* win = window();
    if (!win || win == this) return natural;
    return std::min(natural, std::max(int(_share * win->height()), 0));
  }
  QSize sizeHint() const override { return {_body->sizeHint().width(), heightForWidth(_body->sizeHint().width())}; }

 protected:
  void resizeEvent(QResizeEvent*) override { _area->setGeometry(rect()); }

 private:
  QWidget* _body;
  qreal _share;
  QScrollArea* _area;
};

// The height of a label's text in a style it may not have yet.
int textHeight(const KitLabel* label, const TextStyle& style, int width) {
  return int(std::ceil(layText(label->text(), AppTextScale::at(label, style), width, 0).size.height()));
}

}  // namespace

bool detailStacked(const QString& value, bool narrow) {
  return value.size() > kDetailWideChars || (narrow && value.size() > kDetailNarrowChars);
}

DetailRowsView::DetailRowsView(const DetailRows& rows, QWidget* parent) : QWidget(parent) {
  const AppTokens& t = AppTokens::of(parent);
  for (const DetailRow& r : rows) {
    Row row;
    row.label = new KitLabel(r.label, AppText::body(), t.text2, 0, this);
    // Line breaks of a value (the context window's lines) stay breaks.
    QString value = r.value;
    value.replace(u'\n', QChar::LineSeparator);
    row.value = new KitLabel(value, AppText::body(), t.text, 0, this);
    _rows.push_back(row);
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

bool DetailRowsView::stacked(int i) const {
  return detailStacked(_rows.at(i).value->text(), width() < kDetailNarrowWidth);
}

int DetailRowsView::_lay(int width, bool apply) const {
  const bool narrow = width < kDetailNarrowWidth;
  int y = 0;
  for (const Row& r : _rows) {
    y += kRowPad;
    if (detailStacked(r.value->text(), narrow)) {
      const int lh = textHeight(r.label, AppText::caption(), width);
      if (apply && !r.captioned) r.label->setStyle(AppText::caption());
      if (apply) r.captioned = true;
      const int vh = r.value->heightForWidth(width);
      if (apply) {
        r.label->setGeometry(0, y, width, lh);
        r.value->setGeometry(0, y + lh + kStackGap, width, vh);
      }
      y += lh + kStackGap + vh;
    } else {
      const int box = std::min(narrow ? kLabelNarrow : kLabelWide, width);
      const int lh = textHeight(r.label, AppText::body(), box);
      if (apply && r.captioned) r.label->setStyle(AppText::body());
      if (apply) r.captioned = false;
      const int vw = std::max(width - box, 0);
      const int vh = r.value->heightForWidth(vw);
      if (apply) {
        r.label->setGeometry(0, y, box, lh);
        r.value->setGeometry(box, y, vw, vh);
      }
      y += std::max(lh, vh);
    }
    y += kRowPad;
  }
  return y;
}

int DetailRowsView::heightForWidth(int width) const { return _lay(width, false); }

QSize DetailRowsView::sizeHint() const { return {360, heightForWidth(360)}; }

void DetailRowsView::resizeEvent(QResizeEvent*) { _lay(width(), true); }

// ---- The dialogs ----------------------------------------------------------------

QString sourceTitle(const Json& source) {
  const QString who = jsonText(source, "role") == QLatin1String("user") ? QStringLiteral("вы")
                                                                          : QStringLiteral("ассистент");
  const QString at = jsonText(source, "created_at");
  return jsonText(source, "thread_title") + QStringLiteral(" · ") + who + QStringLiteral(" · ") +
         at.section(u'T', 0, 0);
}

QCoro::Task<> replyDetails(QWidget* context, DetailRows rows, Json sources, QString openChatId,
                           OpenThread openThread) {
  const bool hasSources = sources.is_array() && !sources.empty();
  AppModalBuilder build = [rows, hasSources](AppModalHost* host) -> QWidget* {
    auto* body = new DetailRowsView(rows, host);
    auto* content = new CappedScroll(body, kDetailsShare);
    content->setObjectName(QStringLiteral("reply-details-rows"));
    QList<QWidget*> actions;
    if (hasSources) {
      auto* memory = new AppButton(
          QStringLiteral("Показать память"), [host] { host->close(QStringLiteral("sources")); },
          AppButtonKind::text, AppButtonSize::lg);
      memory->setObjectName(QStringLiteral("reply-details-sources"));
      actions << memory;
    }
    auto* close = new AppButton(
        QStringLiteral("Закрыть"), [host] { host->close(QStringLiteral("close")); }, AppButtonKind::text,
        AppButtonSize::lg);
    close->setObjectName(QStringLiteral("reply-details-close"));
    actions << close;
    AppDialog::Options o;
    o.title = QStringLiteral("Об ответе");
    o.content = content;
    o.actions = actions;
    o.width = 400;
    auto* dialog = new AppDialog(std::move(o), host);
    dialog->setObjectName(QStringLiteral("reply-details"));
    return dialog;
  };
  QPointer<QWidget> guard(context);
  std::optional<QString> answer;
  try {
    auto shown = showAppDialog<QString>(context, std::move(build));
    answer = co_await std::move(shown);
  } catch (...) {
    platform::logDropped(std::current_exception());
    co_return;
  }
  // The details are gone before the sources open.
  if (!guard || answer != QLatin1String("sources")) co_return;
  auto next = replySources(guard.data(), std::move(sources), std::move(openChatId), std::move(openThread));
  co_await std::move(next);
}

QCoro::Task<> replySources(QWidget* context, Json sources, QString openChatId, OpenThread openThread) {
  if (!sources.is_array()) sources = Json::array();
  AppModalBuilder build = [sources, openChatId](AppModalHost* host) -> QWidget* {
    const AppTokens& t = AppTokens::of(host);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    int i = 0;
    for (const Json& source : sources) {
      const int index = i++;
      if (!source.is_object()) continue;
      const Json* n = jsonFind(source, "n");
      const QString number = !n ? QString() : n->is_number() ? QString::number(jsonWhole(*n).value_or(0))
                                                              : jsonText(source, "n");
      AppRow::Options r;
      r.leading = new KitLabel(QStringLiteral("[П") + number + u']', AppText::label(), t.accentText, 1);
      r.title = sourceTitle(source);
      r.subtitle = jsonText(source, "excerpt");
      r.maxLines = 4;
      const QString thread = jsonText(source, "thread_id");
      if (!thread.isEmpty() && thread != openChatId)
        r.onTap = [host, index] { host->close(index); };
      auto* row = new AppRow(std::move(r), list);
      row->setObjectName(QStringLiteral("source-") + QString::number(index));
      column->addWidget(row);
    }
    auto* content = new CappedScroll(list, kSourcesShare);
    content->setObjectName(QStringLiteral("reply-sources-list"));
    auto* close = new AppButton(
        QStringLiteral("Закрыть"), [host] { host->dismiss(); }, AppButtonKind::text, AppButtonSize::lg);
    close->setObjectName(QStringLiteral("reply-sources-close"));
    AppDialog::Options o;
    o.title = QStringLiteral("Откуда модель взяла сведения");
    o.content = content;
    o.actions = {close};
    o.width = 400;
    auto* dialog = new AppDialog(std::move(o), host);
    dialog->setObjectName(QStringLiteral("reply-sources"));
    return dialog;
  };
  std::optional<int> picked;
  try {
    auto shown = showAppDialog<int>(context, std::move(build));
    picked = co_await std::move(shown);
  } catch (...) {
    platform::logDropped(std::current_exception());
    co_return;
  }
  if (!picked || *picked < 0 || std::size_t(*picked) >= sources.size() || !openThread) co_return;
  const Json& source = sources[std::size_t(*picked)];
  const Json* project = jsonFind(source, "project_id");
  Json chat = {{"id", jsonText(source, "thread_id").toStdString()},
               {"title", jsonText(source, "thread_title").toStdString()},
               {"project_id", project ? *project : Json()}};
  openThread(chat);
}
