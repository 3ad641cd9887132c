#include "reply_extras/long_image.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "reply_extras/magic_text.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "platform/worker.h"
#include "reply/markdown_cache.h"
#include "reply/pictures.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "reply/web_image.h"
#include "state/files_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace reply_extras {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFrame{16};
constexpr int kSettleFrames = 90;
constexpr std::chrono::milliseconds kSettleTime{1500};

// PNG encoding, one part at a time, away from the UI thread.
platform::Worker& encoder() {
  static auto* worker = new platform::Worker();
  return *worker;
}

feed::BlockPtr line() {
  return std::make_shared<feed::PaintedBlock>(
      [](qreal w) { return QSizeF(w, 1); },
      [](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        if (env.tokens) p.fillRect(r, env.tokens->divider);
      });
}

feed::BlockPtr markRow(const QDateTime& date) {
  const QString when = longImageDate(date);
  return std::make_shared<feed::PaintedBlock>(
      [](qreal w) { return QSizeF(w, 22); },
      [when](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF square(r.left(), r.top(), 22, 22);
        QPainterPath path;
        path.addRoundedRect(square, 8, 8);
        p.fillPath(path, QColor(0xD9, 0x77, 0x57));
        QFont mark = AppText::weight(AppText::label(), 700).font();
        p.setFont(mark);
        p.setPen(Qt::white);
        p.drawText(square, Qt::AlignCenter, QStringLiteral("V"));
        p.setPen(t.text);
        p.drawText(QRectF(r.left() + 30, r.top(), r.width() - 30, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Velmora"));
        p.setFont(rich::richCaption().font());
        p.setPen(t.text3);
        p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, when);
        p.restore();
      });
}

feed::BlockPtr padded(feed::BlockPtr child, QMarginsF padding) {
  feed::BoxBlock::Look look;
  look.padding = padding;
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(std::move(child), look);
}

feed::BlockPtr header(const QString& question, const QString& model, const QDateTime& date) {
  const AppTokens& t = AppTokens::light();
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 6);
  column->add(markRow(date));
  if (!question.isEmpty())
    column->add(std::make_shared<feed::TextBlock>(shortened(question, 160),
                                                  AppText::weight(rich::richBody(), 600), t.text, 3),
                8);
  if (!model.isEmpty())
    column->add(std::make_shared<feed::TextBlock>(QStringLiteral("Ответ: ") + shortened(model, 60),
                                                  rich::richCaption(), t.text3, 1));
  auto box = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch);
  box->add(padded(column, QMarginsF(18, 16, 18, 14)));
  box->add(line());
  return box;
}

feed::BlockPtr footer() {
  const TextStyle style = rich::richCaption();
  const QString text = QStringLiteral("Создано в Velmora");
  const qreal h = style.lineHeight().value_or(style.size * 1.4);
  return std::make_shared<feed::PaintedBlock>(
      [h](qreal w) { return QSizeF(w, 1 + 14 + h + 14); },
      [style, text](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
        p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), t.divider);
        p.setFont(style.font());
        p.setPen(t.text3);
        p.drawText(r.adjusted(0, 1, 0, 0), Qt::AlignCenter, text);
      },
      feed::PaintedBlock::HitFn(), text);
}

void paintBadge(QPainter& p, QSizeF window, const QString& label, const AppTokens& t) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = rich::richCaption().font();
  p.setFont(font);
  const QFontMetricsF fm(font);
  const QSizeF size(fm.horizontalAdvance(label) + 16, fm.height() + 4);
  const QRectF pill(window.width() - 10 - size.width(), window.height() - 8 - size.height(), size.width(),
                    size.height());
  QPainterPath path;
  path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  p.fillPath(path, t.card);
  p.setPen(QPen(t.border, 1));
  p.drawPath(path);
  p.setPen(t.text2);
  p.drawText(pill, Qt::AlignCenter, label);
  p.restore();
}

}  // namespace

namespace {

constexpr qreal kStrip = 300;

// The rows [top, top + rows) of the window at `offset`, into its image.
void paintStrip(QImage& image, feed::Block& content, qreal offset, qreal top, qreal rows, int ratio) {
  const AppTokens& t = AppTokens::light();
  QPainter p(&image);
  p.setClipRect(QRectF(0, top, kLongImageWidth, rows));
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(QRectF(0, top, kLongImageWidth, rows), t.bg);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.translate(0, -offset);
  feed::PaintEnv env;
  env.tokens = &t;
  env.dpr = ratio;
  env.reducedMotion = true;
  content.size(kLongImageWidth);
  content.paint(p, QPointF(0, 0), env);
}

// Calls `visit` on `b` and the blocks below it, depth first, until it answers true.
bool anyBlock(const feed::Block* b, const std::function<bool(const feed::Block*)>& visit) {
  if (!b) return false;
  if (visit(b)) return true;
  if (auto* body = dynamic_cast<const rich::SharedMarkdownBody*>(b)) {
    for (const feed::BlockPtr& c : body->blocks())
      if (anyBlock(c.get(), visit)) return true;
  } else if (auto* boundary = dynamic_cast<const rich::RepaintBoundary*>(b)) {
    return anyBlock(boundary->child(), visit);
  } else if (auto* slot = dynamic_cast<const rich::RichBlockSlot*>(b)) {
    return anyBlock(slot->shown(), visit);
  } else if (auto* parent = dynamic_cast<const feed::ChildrenBlock*>(b)) {
    for (const feed::BlockPtr& c : parent->children())
      if (anyBlock(c.get(), visit)) return true;
  } else if (auto* box = dynamic_cast<const feed::BoxBlock*>(b)) {
    return anyBlock(box->child(), visit);
  } else if (auto* press = dynamic_cast<const feed::PressBlock*>(b)) {
    return anyBlock(press->child(), visit);
  } else if (auto* wrapper = dynamic_cast<const feed::WrapperBlock*>(b)) {
    return anyBlock(wrapper->wrapped(), visit);  // galleries, file blocks
  }
  return false;
}

// The first column within `depth` levels below `b`, with its offset inside `b`.
const feed::ColumnBlock* innerColumn(const feed::Block* b, int depth, QPointF& at) {
  if (!b || depth < 0) return nullptr;
  if (auto* column = dynamic_cast<const feed::ColumnBlock*>(b)) return column;
  if (auto* boundary = dynamic_cast<const rich::RepaintBoundary*>(b)) return innerColumn(boundary->child(), depth - 1, at);
  if (auto* box = dynamic_cast<const feed::BoxBlock*>(b)) {
    at += QPointF(box->look().padding.left(), box->look().padding.top());
    return innerColumn(box->child(), depth - 1, at);
  }
  if (auto* parent = dynamic_cast<const feed::ChildrenBlock*>(b))
    for (std::size_t i = 0; i < parent->children().size(); ++i) {
      QPointF inside = at + parent->childRect(i).topLeft();
      if (auto* column = innerColumn(parent->children()[i].get(), depth - 1, inside)) {
        at = inside;
        return column;
      }
    }
  return nullptr;
}

}  // namespace

bool hasLoadingPicture(const feed::Block* content) {
  return anyBlock(content, [](const feed::Block* b) {
    auto* picture = dynamic_cast<const rich::WebImage*>(b);
    return picture && picture->phase() == rich::WebImagePhase::loading;
  });
}

namespace {

// Whether a web picture under `content` has arrived but is not decoded for
// the capture yet; asks for the decodes it misses.
bool decodingPicture(const feed::Block* content, qreal ratio) {
  bool missing = false;
  anyBlock(content, [&](const feed::Block* b) {
    auto* picture = dynamic_cast<const rich::WebImage*>(b);
    if (!picture || picture->phase() != rich::WebImagePhase::shown || picture->decodeFailed()) return false;
    picture->requestDecode(ratio);
    if (picture->shown().isNull()) missing = true;
    return false;
  });
  return missing;
}

}  // namespace

QImage paintLongImageWindow(feed::Block& content, qreal offset, qreal height, int ratio, const QString& label) {
  const AppTokens& t = AppTokens::light();
  QImage image(QSize(int(std::lround(kLongImageWidth * ratio)), int(std::ceil(height * ratio))),
               QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  image.setDevicePixelRatio(ratio);
  image.fill(t.bg);
  QPainter p(&image);
  p.setClipRect(QRectF(0, 0, kLongImageWidth, height));
  p.translate(0, -offset);
  feed::PaintEnv env;
  env.tokens = &t;
  env.dpr = ratio;
  env.reducedMotion = true;
  content.size(kLongImageWidth);
  content.paint(p, QPointF(0, 0), env);
  p.resetTransform();
  p.setClipping(false);
  if (!label.isEmpty()) paintBadge(p, QSizeF(kLongImageWidth, height), label, t);
  return image;
}

LongImageLayout layOutLongImage(feed::BlockPtr body, const QString& question, const QString& model,
                                const QDateTime& date) {
  LongImageLayout out;
  auto content = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch);
  content->add(header(question, model, date));
  const QMarginsF bodyPad(18, 14, 18, 18);
  content->add(padded(body, bodyPad));
  content->add(footer());
  out.total = content->size(kLongImageWidth).height();
  out.content = content;
  // The bottoms of the body's top-level blocks, in content coordinates.
  if (auto* shared = dynamic_cast<rich::SharedMarkdownBody*>(body.get())) {
    if (const feed::ColumnBlock* column = shared->column()) {
      const qreal top = content->childRect(1).top() + bodyPad.top();
      const auto keep = [&out](qreal bottom) {
        if (bottom > 0 && bottom < out.total) out.safe.push_back(bottom);
      };
      for (std::size_t i = 0; i < column->children().size(); ++i) {
        const QRectF at = column->childRect(i);
        keep(top + at.bottom());
        // A boundary of the markdown flow (not a rich block's) is cut between its own blocks too.
        auto* boundary = dynamic_cast<const rich::RepaintBoundary*>(column->children()[i].get());
        if (!boundary || boundary->key().startsWith(QLatin1String("rich|"))) continue;
        QPointF inside;
        if (const feed::ColumnBlock* inner = innerColumn(boundary->child(), 4, inside))
          for (std::size_t k = 0; k < inner->children().size(); ++k)
            keep(top + at.top() + inside.y() + inner->childRect(k).bottom());
      }
    }
  }
  std::sort(out.safe.begin(), out.safe.end());
  out.safe.erase(std::unique(out.safe.begin(), out.safe.end()), out.safe.end());
  return out;
}

QCoro::Task<std::optional<LongImageResult>> renderLongImage(LongImageRequest request) {
  const auto cancelled = [&] { return request.cancel && request.cancel->cancelled; };
  const auto report = [&](const QString& text) {
    if (request.progress) request.progress(text);
  };
  const auto now = request.clock.now;
  const auto wait = request.clock.wait;
  const auto start = now();
  report(QStringLiteral("Рисую ответ…"));
  auto waiter = std::make_shared<rich::SnapshotWaiter>();
  waiter->pixelRatio = 3;
  feed::BlockPtr body = request.body ? request.body(waiter) : nullptr;
  if (!body) throw std::runtime_error("long image: no layout");
  LongImageLayout laid = layOutLongImage(body, request.question, request.model, request.date);

  // Pictures: while decodes come and go or web pictures still load, within the wait.
  const auto rest = [&] {
    return request.pictureWait - std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
  };
  std::optional<std::size_t> seen;
  bool told = false;
  while (rest().count() > 0) {
    auto frame = wait(std::min<std::chrono::milliseconds>(kFrame, rest()));
    co_await std::move(frame);
    if (cancelled()) co_return std::nullopt;
    if (seen != waiter->tasks().size()) {
      seen = waiter->tasks().size();
      const auto pending = [&] {
        return std::any_of(waiter->tasks().begin(), waiter->tasks().end(), [](const auto& t) { return !t->finished(); });
      };
      while (pending() && rest().count() > 0) {
        auto pause = wait(std::min<std::chrono::milliseconds>(80ms, rest()));
        co_await std::move(pause);
        if (cancelled()) co_return std::nullopt;
      }
    } else if (decodingPicture(laid.content.get(), longImageRatio(laid.total))) {
      auto pause = wait(std::min<std::chrono::milliseconds>(kFrame, rest()));
      co_await std::move(pause);
      if (cancelled()) co_return std::nullopt;
    } else if (hasLoadingPicture(laid.content.get())) {
      if (!told) report(QStringLiteral("Загружаю картинки…"));
      told = true;
      auto pause = wait(std::min<std::chrono::milliseconds>(80ms, rest()));
      co_await std::move(pause);
      if (cancelled()) co_return std::nullopt;
    } else {
      break;
    }
    laid = layOutLongImage(body, request.question, request.model, request.date);
  }
  // Animations: while the content still asks for frames, at most 90 of them and 1.5 s.
  // A frame's paint that marks the content again is an animation still running.
  auto moving = std::make_shared<bool>(false);
  laid.content->changed = [moving](bool) { *moving = true; };
  const auto settling = now();
  for (int frames = 0; frames < kSettleFrames && now() - settling < kSettleTime; ++frames) {
    *moving = false;
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scratch);
    feed::PaintEnv env;
    env.tokens = &AppTokens::light();
    env.dpr = longImageRatio(laid.total);
    env.reducedMotion = true;
    laid.content->paint(p, QPointF(0, 0), env);
    p.end();
    if (!*moving) break;
    auto frame = wait(kFrame);
    co_await std::move(frame);
    if (cancelled()) co_return std::nullopt;
  }
  laid.content->changed = nullptr;
  laid = layOutLongImage(body, request.question, request.model, request.date);
  if (cancelled()) co_return std::nullopt;
  if (laid.total <= 0) throw std::runtime_error("long image: no layout");

  const int ratio = longImageRatio(laid.total);
  std::vector<qreal> cuts = planLongImageCuts(laid.safe, laid.total, longImagePartHeight(ratio));
  LongImageResult result;
  if (cuts.size() > std::size_t(kLongImageMaxParts) + 1) {
    cuts.resize(std::size_t(kLongImageMaxParts) + 1);
    result.truncated = true;
  }
  const int n = int(cuts.size()) - 1;
  for (int i = 1; i <= n; ++i) {
    report(n == 1 ? QStringLiteral("Собираю картинку…") : QStringLiteral("Собираю часть %1 из %2…").arg(i).arg(n));
    const qreal offset = cuts[std::size_t(i - 1)];
    const qreal height = cuts[std::size_t(i)] - offset;
    // Painted in strips, the event loop running between them, so no frame waits long.
    QImage image(QSize(int(std::lround(kLongImageWidth * ratio)), int(std::ceil(height * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw std::runtime_error("long image: no boundary");
    image.setDevicePixelRatio(ratio);
    for (qreal top = 0; top < height; top += kStrip) {
      paintStrip(image, *laid.content, offset, top, std::min(kStrip, height - top), ratio);
      auto pause = feed::timerWait(0ms);
      co_await std::move(pause);
      if (cancelled()) co_return std::nullopt;
    }
    if (n >= 2) {
      QPainter p(&image);
      paintBadge(p, QSizeF(kLongImageWidth, height), QStringLiteral("%1/%2").arg(i).arg(n), AppTokens::light());
    }
    if (request.painted) request.painted(i, height);
    auto encoding = encoder().run<QByteArray>([image = std::move(image)]() mutable {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      image = QImage();
      return bytes;
    });
    QByteArray png = co_await std::move(encoding);
    if (png.isEmpty()) throw std::runtime_error("long image: no PNG");
    result.parts.push_back(std::move(png));
    if (cancelled()) co_return std::nullopt;
  }
  co_return result;
}

std::optional<QString> replyQuestion(const rich::ReplyInfo& info) {
  const FilesFace state(info.appState);
  if (!state) return std::nullopt;
  const Json* id = jsonFind(info.message, "id");
  if (!id || id->is_null()) return std::nullopt;
  const Json& messages = state.messages();
  if (!messages.is_array()) return std::nullopt;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Json* mid = jsonFind(messages[i], "id");
    if (mid && *mid == *id) at = i;
  }
  if (!at) return std::nullopt;
  for (std::size_t i = *at; i-- > 0;) {
    if (jsonText(messages[i], "role") != QStringLiteral("user")) continue;
    const QString text = jsTrim(jsonText(messages[i], "text"));
    if (text.isEmpty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

namespace {

QDateTime replyDate(const Json& message) {
  const QDateTime at = QDateTime::fromString(jsonText(message, "created_at"), Qt::ISODateWithMs);
  return at.isValid() ? at.toLocalTime() : QDateTime::currentDateTime();
}

QCoro::Task<> deliver(const feed::RichBlockContext& env, const LongImageResult& result, const QDateTime& date,
                      const LongImageHooks& hooks) {
  const auto say = [&](const QString& text, NoticeMark mark) {
    if (env.say) env.say(text, mark);
  };
  const int n = int(result.parts.size());
  if (result.truncated)
    say(QStringLiteral("Ответ очень длинный: в картинки вошло только начало (%1 ч.)").arg(n), FailureKind::other);
  for (int i = 1; i <= n; ++i) {
    const QString name = longImageFileName(date, n, i);
    std::optional<QString> path;
    if (hooks.save) {
      auto saving = hooks.save(name, result.parts[std::size_t(i - 1)]);
      path = co_await std::move(saving);
    } else {
      auto saving = saveBytes(name, result.parts[std::size_t(i - 1)]);
      path = co_await std::move(saving);
    }
    if (!path) {
      say(QStringLiteral("Сохранение отменено"), {});
      co_return;
    }
    const QString last = path->mid(path->lastIndexOf(u'/') + 1);
    say(n == 1 ? QStringLiteral("Картинка сохранена: ") + last
               : QStringLiteral("Сохранена часть %1 из %2: %3").arg(i).arg(n).arg(last),
        {});
  }
}

}  // namespace

QCoro::Task<> shareLongImage(QPointer<QWidget> context, rich::ReplyInfo info, rich::SnapshotClock clock,
                             LongImageHooks hooks) {
  const QStringList kinds = personalKindsIn(info.text);
  if (!kinds.isEmpty()) {
    const QString message =
        personalNote(kinds) + QStringLiteral(" Любой, кому вы её перешлёте, сможет их увидеть. Создать картинку?");
    bool yes = false;
    if (hooks.confirm) {
      auto asking = hooks.confirm(context, message);
      yes = co_await std::move(asking);
    } else if (context) {
      auto asking = AppDialog::confirm(context, message, QStringLiteral("Создать"),
                                       QStringLiteral("Личные данные в картинке"));
      yes = co_await std::move(asking);
    }
    if (!yes || !context) co_return;
  }
  const feed::RichBlockContext env = info.env;
  auto cancel = std::make_shared<LongImageCancel>();
  auto text = std::make_shared<QPointer<KitLabel>>();
  auto dialog = std::make_shared<QPointer<AppModalHost>>();
  if (context) {
    platform::quietly([](QPointer<QWidget> context, std::shared_ptr<LongImageCancel> cancel,
                         std::shared_ptr<QPointer<KitLabel>> text,
                         std::shared_ptr<QPointer<AppModalHost>> dialog) -> QCoro::Task<> {
      auto showing = showAppDialog<int>(
          context,
          [text, dialog](AppModalHost* host) -> QWidget* {
            *dialog = host;
            auto* label = new KitLabel(QStringLiteral("Готовлю картинку…"), rich::richBody(),
                                       AppTokens::of(host).text2, 2);
            *text = label;
            auto* cancelButton = new AppButton(QStringLiteral("Отмена"), [host] { host->dismiss(); },
                                               AppButtonKind::text, AppButtonSize::lg);
            AppDialog::Options o;
            o.title = QStringLiteral("Длинная картинка");
            o.content = label;
            o.actions = {cancelButton};
            o.width = 400;
            return new AppDialog(o);
          },
          false, QStringLiteral("long-image-progress"));
      co_await std::move(showing);
      cancel->cancel();  // closed for whatever reason
    }(context, cancel, text, dialog));
  }
  const auto closeDialog = [dialog] {
    if (*dialog && !(*dialog)->closing()) (*dialog)->dismiss();
  };
  LongImageRequest request;
  request.cancel = cancel;
  request.clock = std::move(clock);
  request.date = replyDate(info.message);
  request.model = jsTrim(jsonText(info.message, "model"));
  request.question = replyQuestion(info).value_or(QString());
  request.progress = [text](const QString& t) {
    if (*text) (*text)->setText(t);
  };
  const QString replyText = info.text;
  request.body = [replyText, env](std::shared_ptr<rich::SnapshotWaiter> waiter) -> feed::BlockPtr {
    return feed::buildReplyBody(feed::replyBodyStyle(AppTokens::light(), true), replyText, env, waiter,
                                &AppTokens::light());
  };
  const QDateTime date = request.date;
  std::optional<LongImageResult> result;
  try {
    auto rendering = renderLongImage(std::move(request));
    result = co_await std::move(rendering);
  } catch (...) {
    closeDialog();
    if (env.say)
      env.say(QStringLiteral("Не удалось собрать картинку. ") + humanError(std::current_exception()), failureKind(std::current_exception()));
    co_return;
  }
  const bool wasCancelled = cancel->cancelled;
  closeDialog();
  if (!result) {
    if (wasCancelled && env.say) env.say(QStringLiteral("Картинка отменена"), {});
    co_return;
  }
  auto delivering = deliver(env, *result, date, hooks);
  co_await std::move(delivering);
}

}  // namespace reply_extras
