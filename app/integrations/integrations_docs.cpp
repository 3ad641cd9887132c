#include "integrations/integrations_docs.h"

#include <QVBoxLayout>

#include "core/js_text.h"
#include "integrations/integrations_legacy.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

AppRow* keyed(AppRow* row, const QString& key) {
  row->setObjectName(key);
  return row;
}

}  // namespace

GoogleDocsPage::GoogleDocsPage(SessionFace session, QWidget* parent)
    : SubScreen(QStringLiteral("Google Документы и Таблицы"), new PageFill, {}, nullptr, parent) {
  setObjectName(QStringLiteral("google-docs-page"));
  QVBoxLayout* column = scrollColumn(body(), 0);
  _box = new GoogleBox(std::move(session), nullptr, false);
  column->addWidget(_box);
  column->addStretch();
  _box->setDraw([this](QVBoxLayout* box) { _draw(box); });
}

void GoogleDocsPage::_draw(QVBoxLayout* column) {
  GoogleBox* b = _box;
  const Json& status = b->status();
  const AppTokens& t = AppTokens::of(this);
  if (status.is_null()) {
    if (b->loadError())
      column->addWidget(new LoadError(*b->loadError(), [b] { b->start([b] { return b->load(); }); }));
    else
      column->addWidget(new ListSkeleton(3));
    return;
  }
  column->setSpacing(12);
  column->addWidget(new KitLabel(QStringLiteral("Velmora создаёт и правит ваши Google Документы и Таблицы по просьбе в "
                                                "чате. Доступ только к файлам, которые Velmora создал сам или которые вы "
                                                "выбрали."),
                                 AppText::body(), t.text3, 0));
  if (b->error()) {
    auto* err = new KitLabel(*b->error(), AppText::body(), t.red, 0);
    err->setObjectName(QStringLiteral("docs-error"));
    column->addWidget(err);
  }
  if (!jsonTrue(status, "configured")) {
    column->addWidget(new AppGroup({keyed(new AppRow({.title = QStringLiteral("Не настроено на сервере")}),
                                          QStringLiteral("docs-unconfigured"))},
                                   QMargins()));
    return;
  }
  if (!jsonTrue(status, "connected")) {
    auto* connect = new AppButton(QStringLiteral("Подключить Google"), [b] {
      if (!b->busy()) b->start([b] { return b->connectGoogle(); });
    });
    connect->setObjectName(QStringLiteral("docs-connect"));
    connect->setIcon(QStringLiteral("plug"));
    connect->setExpand(true);
    connect->setBusy(b->busy());
    column->addWidget(connect);
    return;
  }
  QList<QWidget*> rows;
  const QString email = jsTrim(jsonMemberText(status, "email"));
  rows << keyed(new AppRow({.title = email.isEmpty() ? QStringLiteral("Подключён") : QStringLiteral("Подключён: ") + email,
                            .icon = QStringLiteral("check")}),
                QStringLiteral("docs-account"));
  const Json* folder = jsonFind(status, "folder");
  const bool hasFolder = folder && folder->is_object();
  AppRow::Options f;
  f.maxLines = 4;
  if (hasFolder) {
    f.title = QStringLiteral("Рабочая папка: «") + jsonMemberText(*folder, "name") + QStringLiteral("»");
    f.subtitle = QStringLiteral("Новые файлы и подпапки Velmora кладёт сюда, удаляет — в корзину и только с вашего "
                                "подтверждения");
    const QString link = jsonMemberText(*folder, "link");
    auto* open = new AccentLink(QStringLiteral("Открыть"), [b, link] { b->open(link); });
    open->setObjectName(QStringLiteral("docs-folder-open"));
    f.trailing = open;
  } else {
    f.title = QStringLiteral("Рабочая папка: «Velmora»");
    f.subtitle = QStringLiteral("Создастся на Диске при первом файле. Новые файлы и подпапки Velmora кладёт сюда");
  }
  rows << keyed(new AppRow(f), QStringLiteral("docs-working-folder"));
  if (jsonTrue(status, "picker")) {
    AppRow::Options pickFolder{.title = QStringLiteral("Выбрать папку…"), .icon = QStringLiteral("folder"), .chevron = true};
    AppRow::Options pickFiles{.title = QStringLiteral("Выбрать файлы с Диска…"),
                              .subtitle = QStringLiteral("Файлы, которые Velmora может открывать и править"),
                              .icon = QStringLiteral("file-text"),
                              .chevron = true};
    if (!b->busy()) {
      pickFolder.onTap = [b] { b->start([b] { return b->pick(true); }); };
      pickFiles.onTap = [b] { b->start([b] { return b->pick(false); }); };
    }
    rows << keyed(new AppRow(pickFolder), QStringLiteral("docs-folder"));
    rows << keyed(new AppRow(pickFiles), QStringLiteral("docs-files"));
  }
  column->addWidget(new AppGroup(rows, QMargins()));
  column->addSpacing(6);  // 18 with the column's spacing
  column->addWidget(new AppGroup({keyed(new AppRow({.title = QStringLiteral("Отключить"),
                                                    .icon = QStringLiteral("circle-x"),
                                                    .onTap = [b] { b->start([b] { return b->disconnectGoogle(); }); },
                                                    .danger = true}),
                                        QStringLiteral("docs-disconnect"))},
                                 QMargins()));
}

QWidget* makeGoogleDocsPage(SessionFace session, QWidget* parent) { return new GoogleDocsPage(std::move(session), parent); }

}  // namespace settings
