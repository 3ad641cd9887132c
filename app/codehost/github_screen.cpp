#include "codehost/github_screen.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "api/human_error.h"
#include "codehost/code_host_labels.h"
#include "platform/async.h"
#include "state/app_state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace codehost {

namespace {
// One list row: title, subtitle and pills; tappable when it has an action.
class RowView : public QWidget {
 public:
  RowView(const GhRow& r, std::function<void()> open, QWidget* parent) : QWidget(parent), _open(std::move(open)) {
    setObjectName(r.key);
    const AppTokens& t = AppTokens::of(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 8, 12, 8);
    col->setSpacing(2);
    const bool note = r.key == QLatin1String("note");
    TextStyle title = AppText::body();
    title.weight = note ? 500 : 550;
    col->addWidget(new KitLabel(r.title, title, note ? t.text2 : t.text, 2, this));
    if (!r.subtitle.isEmpty()) col->addWidget(new KitLabel(r.subtitle, AppText::caption(), t.text2, 2, this));
    QStringList pills;
    for (const auto& [label, tone] : r.pills) pills << QStringLiteral("● ") + label;
    if (!pills.isEmpty()) {
      const auto tone = r.pills.front().second;
      const QColor c = tone == GhTone::ok ? t.green : tone == GhTone::warn ? t.amber : tone == GhTone::danger ? t.red : t.text3;
      col->addWidget(new KitLabel(pills.join(QStringLiteral("   ")), AppText::caption(), c, 1, this));
    }
    if (_open) setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override {
    if (_open) _open();
  }

 private:
  std::function<void()> _open;
};
}  // namespace

GithubScreen::GithubScreen(AppState& state, QWidget* parent) : QWidget(parent), _state(state) {
  setObjectName(QStringLiteral("github-screen"));
  auto* outer = new QVBoxLayout(this);
  auto* title = new QHBoxLayout();
  const AppTokens& t = AppTokens::of(this);
  title->addWidget(new KitLabel(QStringLiteral("GitHub"), AppText::title(), t.text, 1, this), 1);
  auto* refresh = new AppIconButton(QStringLiteral("refresh-cw"), [this] {
    if (_loading) return;
    _loading = true;
    load();
  }, QStringLiteral("Обновить"), this);
  refresh->setObjectName(QStringLiteral("github-screen-refresh"));
  title->addWidget(refresh);
  outer->addLayout(title);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  _column = new QVBoxLayout(body);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  load();
}

void GithubScreen::load() {
  const quint64 gen = ++_generation;
  _show();
  QPointer<GithubScreen> self(this);
  std::shared_ptr<Api> api = _state.api;
  platform::quietly([](QPointer<GithubScreen> self, std::shared_ptr<Api> api, quint64 gen) -> QCoro::Task<> {
    std::optional<GhOverview> got;
    std::optional<QString> error;
    bool setup = false;
    try {
      got = co_await GithubApi::of(api).overview();
    } catch (const GithubFail& e) {
      error = e.message;
      setup = e.notConfigured();
    } catch (...) {
      error = humanError(std::current_exception());
    }
    if (!self || self->_generation != gen) co_return;
    self->_loading = false;
    self->_needsSetup = setup;
    if (got) {
      self->_overview = std::move(got);
      self->_error.reset();
    } else {
      self->_error = error;
    }
    self->_show();
  }(self, api, gen));
}

void GithubScreen::_show() {
  while (QLayoutItem* item = _column->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const AppTokens& t = AppTokens::of(this);
  auto hint = [&](const QString& key, const QString& title, const QString& text, const QString& button,
                  std::function<void()> act) {
    auto* box = new QWidget(this);
    box->setObjectName(key);
    auto* col = new QVBoxLayout(box);
    col->addWidget(new KitLabel(title, AppText::title(), t.text, 2, box));
    col->addWidget(new KitLabel(text, AppText::body(), t.text2, 0, box));
    col->addWidget(new AppButton(button, std::move(act), AppButtonKind::secondary, AppButtonSize::md, box));
    _column->addWidget(box);
  };
  if (_loading && !_overview) {
    for (int i = 0; i < 4; ++i) _column->addWidget(new KitLabel(QStringLiteral(" "), AppText::body(), t.fill, 1, this));
  } else if (_needsSetup) {
    hint(QStringLiteral("github-setup"), QStringLiteral("Подключите GitHub"),
         QStringLiteral("Здесь будут ваши открытые PR, запросы на ревью и запуски Actions. Нужен токен в Настройках → Интеграции."),
         QStringLiteral("Настройки"), [this] {
           if (onSettings) onSettings();
         });
  } else if (!_overview) {
    hint(QStringLiteral("github-retry"), QStringLiteral("Не загрузилось"), _error.value_or(QStringLiteral("Попробуйте ещё раз.")),
         QStringLiteral("Повторить"), [this] {
           _loading = true;
           load();
         });
  } else {
    if (_error) {
      _column->addWidget(new KitLabel(*_error, AppText::body(), t.red, 0, this));
      _column->addWidget(new AppButton(QStringLiteral("Повторить"), [this] { load(); }, AppButtonKind::secondary,
                                       AppButtonSize::sm, this));
    }
    for (const GhRow& r : githubScreenRows(*_overview)) {
      if (r.key.isEmpty()) {
        _column->addWidget(new KitLabel(r.title, AppText::group(), t.text2, 1, this));
        continue;
      }
      if (r.key == QLatin1String("repo")) {
        _column->addWidget(new KitLabel(r.title, AppText::caption(), t.text3, 1, this));
        continue;
      }
      std::function<void()> open;
      if (r.url) {
        const QString url = *r.url;
        open = [url] {
          if (githubOpen)
            githubOpen(url);
          else
            QDesktopServices::openUrl(QUrl(url));
        };
      }
      _column->addWidget(new RowView(r, open, this));
    }
    _column->addSpacing(24);
  }
  _column->addStretch(1);
}

}  // namespace codehost
