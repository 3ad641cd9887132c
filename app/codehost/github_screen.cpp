#include "codehost/github_screen.h"

#include <QDesktopServices>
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
      QString text = r.title;
      if (!r.subtitle.isEmpty()) text += QStringLiteral("\n") + r.subtitle;
      for (const auto& [label, tone] : r.pills) text += QStringLiteral("  [") + label + QStringLiteral("]");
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
      auto* row = new AppButton(text, open, AppButtonKind::text, AppButtonSize::lg, this);
      row->setObjectName(r.key);
      row->setExpand(true);
      _column->addWidget(row);
    }
    _column->addSpacing(24);
  }
  _column->addStretch(1);
}

}  // namespace codehost
