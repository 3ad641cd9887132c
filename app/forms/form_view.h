#pragma once

// The view of a form block: one control per field while the reply is the
// chat's last and finished, checks after a first try to send, the answers
// sent as one user message, a draft stored on every edit; otherwise the
// read-only record, marked "Отправлено" once sent.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "forms/block_parts.h"
#include "forms/form_state.h"
#include "forms/motion.h"
#include "reply/reply_body.h"

class AppTextField;
class AppSwitch;
class RichStateApi;

namespace md {
struct BuildContext;
}

namespace forms {

class FormBlockView : public ActionBlock {
 public:
  enum class Face { form, record, sentRecord };
  FormBlockView(feed::RichBlockContext env, std::shared_ptr<const FormBlock> block);
  ~FormBlockView() override;

  const FormBlock& block() const { return *_block; }
  const FormValues& values() const { return _values; }
  Face face() const;
  bool editable() const;
  bool sent() const;
  bool busy() const { return _busy; }
  bool touched() const { return _touched; }
  bool showErrors() const { return _showErrors; }
  std::optional<Json> saved() const;
  // The record's text of a field ("—" when there is nothing to show).
  QString recordValue(const QString& id) const;
  QString note() const;
  // The frame's name for assistive technology: "Анкета: …", or that it was sent.
  QString accessibleLabel() const;
  AppTextField* field(const QString& id) const;
  AppSwitch* toggleOf(const QString& id) const;

  void edit(const QString& id, Json value);
  void step(const QString& id, int direction);
  void next(const QString& id);
  void submit();
  void pickOption(const QString& id);
  void pickDay(const QString& id);

  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

  // Brings a field's row into view in the feed (200 ms, its top at a tenth
  // of the visible height), then runs `then`; false when the form is in no feed.
  bool reveal(const QString& id, std::function<void()> then = {});
  // How far a select chip has gone to its picked look over its 150 ms change.
  qreal chipShown(const QString& id, const QString& value, bool reduced = false) const;

 protected:
  feed::BlockPtr build() override;
  QSizeF layout(qreal width) override;

 private:
  const FormFieldSpec* _spec(const QString& id) const;
  bool _storing() const;
  RichStateApi* _store() const;
  void _persist(bool sent);
  void _adopt();
  void _onStore();
  void _syncControls();
  feed::BlockPtr _head(bool sentBadge);
  feed::BlockPtr _row(const FormFieldSpec& f, const std::optional<QString>& error);
  feed::BlockPtr _record(bool sentBadge, const QString& note);
  feed::BlockPtr _frame(feed::BlockPtr content);
  AppTextField* _ensureField(const FormFieldSpec& f);
  AppSwitch* _ensureSwitch(const FormFieldSpec& f);

  feed::RichBlockContext _env;
  std::shared_ptr<const FormBlock> _block;
  FormValues _values;
  bool _touched = false, _showErrors = false, _busy = false, _sentHere = false;
  QString _lastAdopted;
  std::map<QString, Owned<AppTextField>> _fields;
  std::map<QString, Owned<AppSwitch>> _switches;
  bool _syncing = false;
  bool _narrow = false;
  std::optional<Face> _shownFace;                        // the face the content shows
  std::map<QString, std::optional<QString>> _shownErrors;  // the messages it shows  // below 420 px the send button fills the width
  QPointer<QWidget> _viewport;
  // The feed row the form was last painted in, and the rows of its fields.
  mutable QPointer<QWidget> _feed;
  mutable QString _rowKey;
  std::map<QString, std::weak_ptr<feed::Block>> _anchors;
  std::unique_ptr<QObject> _guard = std::make_unique<QObject>();
  std::map<QString, Tween> _chips;  // by field id and value
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

feed::BlockPtr buildFormBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace forms
