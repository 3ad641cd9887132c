#pragma once

// The live voice settings sheet: provider, manner of speech, speed and the
// provider's voice. Each choice goes to the hub at once, to the running
// session, and to the server; a failed save puts the former settings back
// (not for the speed).

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/json.h"
#include "state/talk_face.h"

class AppChip;
class KitLabel;
class QSlider;
class QVBoxLayout;
struct AssistantInfo;

namespace talk {

class LiveController;

struct LiveSheetInputs {
  TalkFace talk;
  std::function<LiveController*()> currentLive;
  std::optional<QString> pageProvider;
  std::function<QCoro::Task<>()> onRestart;
};

// "1×", "1,25×", "0,8×".
QString speedLabel(double x);
// To steps of 0.05 within 0.8..1.5.
double roundSpeed(double x);

class LiveSheet : public QWidget {
  Q_OBJECT
 public:
  LiveSheet(LiveSheetInputs in, QWidget* parent = nullptr);
  ~LiveSheet() override;

  const QString& provider() const { return _provider; }
  const QString& voiceId() const { return _voiceId; }
  const QString& style() const { return _style; }
  double speed() const { return _speed; }
  bool switching() const { return _switching; }
  // The provider whose voices are shown.
  QString activeProvider() const;

  QCoro::Task<> selectProvider(QString id);
  void selectStyle(const QString& id);
  void selectVoice(const QString& id);
  void dragSpeed(double value);
  void releaseSpeed();

 private:
  void _applyOptimistic(const Json& patch);
  QCoro::Task<> _put(Json patch, std::optional<AssistantInfo> fallback);
  void _rebuild();
  const AssistantInfo* _info() const;

  LiveSheetInputs _in;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  QString _provider, _voiceId, _style;
  double _speed = 1;
  bool _switching = false;
  QVBoxLayout* _column = nullptr;
  QWidget* _content = nullptr;
  QSlider* _slider = nullptr;
  KitLabel* _speedText = nullptr;
};

QCoro::Task<> showLiveSettings(QWidget* context, LiveSheetInputs in);

}  // namespace talk
