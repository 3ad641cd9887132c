#pragma once

// The panel of the composer's "+" button: attaching, the media studio's
// kinds and modes, the chat's tool switches, rows that open settings and the
// agent/chat mode. A row closes it with a PlusAction; switches act at once.
//
//   const auto action = co_await showPlusPopover(plusButton, std::move(input));

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gallery/gallery_screen.h"
#include "composer/plus_extras.h"
#include "api/media_records.h"
#include "platform/task_set.h"
#include "state/sending_face.h"
#include "ui/kit/anchored_popover.h"

class ChatMediaHooks;
class QScrollArea;
class QVBoxLayout;

// What the popover is given when it opens.
struct PlusSheetInput {
  bool agentOn = false;
  bool assistantMode = false;  // hides the media section and the mode switch
  // Fresh rows and switches, or none.
  std::function<QCoro::Task<std::optional<PlusExtras>>()> load{};
  std::shared_ptr<ChatMediaHooks> media{};  // none in the assistant chat
  SendingFace state{};                      // for the media composer's calls
  QString draftKey{};
  std::function<QCoro::Task<>(bool on)> setAgent{};
  // Answers whether the switch was carried out.
  std::function<QCoro::Task<bool>(QString id, bool on)> toggle{};
  std::vector<PlusRow> rows{};
  std::vector<PlusToggle> toggles{};
};

// Where the card goes in a window of `window` size for an anchor rectangle
// (both in the window's coordinates).
struct PlusPlacement {
  int left = 0;
  int bottom = 0;     // the card's bottom edge, from the window's top
  int maxHeight = 0;  // the content scrolls beyond
};
PlusPlacement plusPopoverPlacement(QSize window, QRect anchor);

// The first line is the model (and its gateway), the second what it costs.
QString plusModelLine(const MediaModel& model);
// The model for text on pictures: "chatgpt:gpt-image" when ready, else the mode's best.
std::optional<MediaModel> plusLetteringModel(const MediaMode& mode);

// The body of the popover: one column, rebuilt section by section.
class PlusSheetBody : public QWidget {
  Q_OBJECT
 public:
  PlusSheetBody(PlusSheetInput input, std::function<void(PlusAction)> close, QWidget* parent = nullptr);
  ~PlusSheetBody() override;

  bool agent() const { return _agent; }
  const std::vector<PlusRow>& rows() const { return _rows; }
  const std::vector<PlusToggle>& toggles() const { return _toggles; }
  // The sheet took its own fresh reading of the rows and switches.
  bool loaded() const { return _loaded; }
  const std::optional<QString>& openSection() const { return _open; }

  // Opens the section, or closes it when it is open.
  void _flip(const QString& id);
  QCoro::Task<> _toggle(PlusToggle toggle, bool on);

 private:
  void _start();
  void _rebuildMedia();
  void _addMediaModes(QList<QWidget*>& rows, const QString& k, const MediaCatalog& catalog);
  void _rebuildTools();
  void _rebuildRows();
  void _setAgent(bool on);
  // Leaves the media studio and closes; false when it is not open or stays.
  bool _leaveStudio();
  void _pick(const MediaMode& mode, const std::optional<QString>& stylePreset = std::nullopt,
             const std::optional<QString>& model = std::nullopt, bool dialog = false);
  // A card whose height change is animated from what the key showed before.
  QWidget* _grow(const QString& key, QWidget* card, QWidget* parent);
  QWidget* _chevron(const QString& key, bool open);

  PlusSheetInput _in;
  std::function<void(PlusAction)> _close;
  bool _agent = false;
  std::vector<PlusRow> _rows;
  std::vector<PlusToggle> _toggles;
  std::optional<QString> _open;
  bool _loaded = false;
  int _listenId = -1;
  QHash<QString, int> _heights;        // of the animated cards, by key
  QHash<QString, bool> _chevronsOpen;  // as last shown, by key
  QWidget* _media = nullptr;
  QWidget* _tools = nullptr;
  QWidget* _rowsBox = nullptr;
  QWidget* _mode = nullptr;
  class AppSegmented* _segmented = nullptr;
  platform::TaskSet _tasks;  // its extras' load; it is aborted with it
};

// The modal layer over the window: a transparent barrier ("Закрыть") and the card.
class PlusPopover : public AnchoredPopover {
  Q_OBJECT
 public:
  PlusPopover(QWidget* window, QRect anchorGlobal, PlusSheetInput input);
  ~PlusPopover() override;

  PlusSheetBody* body() const { return _body; }
  const PlusPlacement& placement() const { return _placement; }

  // Closes with an action, or with none (dismiss).
  void finish(std::optional<PlusAction> action);
  void dismiss() { finish(std::nullopt); }
  // Called once with the answer, also when the layer is destroyed unanswered.
  void setOnFinished(std::function<void(std::optional<PlusAction>)> f) { _onFinished = std::move(f); }

 protected:
  void placeCard(QWidget* window, QRect anchor) override;
  CardLook cardLook(const AppTokens& t) const override;
  void answered() override;

 private:
  PlusSheetBody* _body = nullptr;
  PlusPlacement _placement;
  std::optional<PlusAction> _action;
  std::function<void(std::optional<PlusAction>)> _onFinished;
};

// Shows the popover over the anchor's window, anchored at the anchor; the
// chosen action, or none when dismissed.
QCoro::Task<std::optional<PlusAction>> showPlusPopover(QWidget* anchor, PlusSheetInput input);

// The chat screen's state of the attach menu, the gallery and the drop target.
struct ChatPlus {
  // The key of the last started prefetch of the plus facts.
  std::optional<QString> prefetchKey;
  // Replace the system file picker and the gallery (tests). The picker gives
  // paths (empty: nothing); the gallery none when closed without a choice.
  std::function<QCoro::Task<QStringList>(QWidget* context)> pickFiles;
  std::function<QCoro::Task<std::optional<GalleryResult>>(QWidget* context)> gallery;
};
