#include "fake_link_preview.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <thread>

#include "fake_reply.h"
#include "fake_seed.h"

namespace vtest {

FakeLinkPreview::FakeLinkPreview(FakeAuth& auth) {
  auth.protectedRoute("GET", "/v1/rich/link-preview",
                      [this](const RecordedRequest& req, const std::string&) { return preview(req); });
  auth.protectedRoute("GET", "/v1/img", [this](const RecordedRequest& req, const std::string&) { return image(req); });
}

FakeLinkPreview::~FakeLinkPreview() {
  std::lock_guard lock(_mu);
  _open = false;
  _cv.notify_all();
}

void FakeLinkPreview::setPreview(const std::string& url, FakeJson body) { setPreviewText(url, body.dump()); }

void FakeLinkPreview::setPreviewText(const std::string& url, std::string body) {
  std::lock_guard lock(_mu);
  _previews[url] = std::move(body);
}

void FakeLinkPreview::failPreviews(int status) {
  std::lock_guard lock(_mu);
  _failStatus = status;
}

void FakeLinkPreview::holdPreviews(bool on) {
  std::lock_guard lock(_mu);
  _holdAll = on;
  if (!on) {
    ++_releaseGen;
    _cv.notify_all();
  }
}

void FakeLinkPreview::holdPreview(const std::string& url) {
  std::lock_guard lock(_mu);
  _holdUrls.insert(url);
}

void FakeLinkPreview::release(const std::string& url) {
  std::lock_guard lock(_mu);
  _holdUrls.erase(url);
  ++_releaseGen;
  _cv.notify_all();
}

void FakeLinkPreview::releaseAll() {
  std::lock_guard lock(_mu);
  _holdAll = false;
  _holdUrls.clear();
  ++_releaseGen;
  _cv.notify_all();
}

int FakeLinkPreview::held() const {
  std::lock_guard lock(_mu);
  int n = 0;
  for (const auto& [url, count] : _heldNow) n += count;
  return n;
}

int FakeLinkPreview::held(const std::string& url) const {
  std::lock_guard lock(_mu);
  auto it = _heldNow.find(url);
  return it == _heldNow.end() ? 0 : it->second;
}

int FakeLinkPreview::previewsInFlight() const {
  std::lock_guard lock(_mu);
  return _inFlight;
}

int FakeLinkPreview::maxPreviewsInFlight() const {
  std::lock_guard lock(_mu);
  return _maxInFlight;
}

int FakeLinkPreview::previewRequests() const {
  std::lock_guard lock(_mu);
  return _requests;
}

int FakeLinkPreview::previewRequests(const std::string& url) const {
  std::lock_guard lock(_mu);
  auto it = _requestsOf.find(url);
  return it == _requestsOf.end() ? 0 : it->second;
}

void FakeLinkPreview::setImage(const std::string& url, std::string bytes, const std::string& chat,
                               std::string contentType) {
  std::lock_guard lock(_mu);
  Picture& p = _images[url];
  p.bytes = std::move(bytes);
  p.type = std::move(contentType);
  if (!chat.empty()) p.chats.insert(chat);
}

int FakeLinkPreview::imageRequests(const std::string& url, bool confirmed) const {
  std::lock_guard lock(_mu);
  auto it = _imageHits.find(url + (confirmed ? "|1" : "|0"));
  return it == _imageHits.end() ? 0 : it->second;
}

Reply FakeLinkPreview::preview(const RecordedRequest& req) {
  const std::string url = queryParam(req, "url");
  std::unique_lock lock(_mu);
  ++_requests;
  ++_requestsOf[url];
  ++_inFlight;
  _maxInFlight = std::max(_maxInFlight, _inFlight);
  auto holding = [&] { return _open && (_holdAll || _holdUrls.count(url) > 0); };
  if (holding()) {
    ++_heldNow[url];
    _cv.wait(lock, [&] { return !holding(); });
    if (--_heldNow[url] == 0) _heldNow.erase(url);
  }
  --_inFlight;
  if (_failStatus) return jsonReply(_failStatus, {{"detail", "failed"}});
  auto it = _previews.find(url);
  if (it == _previews.end()) return jsonReply(404, {{"detail", "not_found"}});
  Reply r;
  r.body = it->second;
  return r;
}

void FakeLinkPreview::slowImages(std::chrono::milliseconds delay) {
  std::lock_guard lock(_mu);
  _imageDelay = delay;
}

Reply FakeLinkPreview::image(const RecordedRequest& req) {
  const std::string chat = queryParam(req, "thread"), url = queryParam(req, "url");
  const bool confirmed = queryParam(req, "confirm") == "1";
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(_mu);
    delay = _imageDelay;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::unique_lock lock(_mu);
  auto holding = [&] { return _open && _holdUrls.count(url) > 0; };
  if (holding()) {
    ++_heldNow[url];
    _cv.wait(lock, [&] { return !holding(); });
    if (--_heldNow[url] == 0) _heldNow.erase(url);
  }
  ++_imageHits[url + (confirmed ? "|1" : "|0")];
  auto it = _images.find(url);
  const bool known = it != _images.end() && it->second.chats.count(chat) > 0;
  if (!known && !confirmed) return jsonReply(403, {{"detail", "image_not_seen"}});
  if (it == _images.end()) return jsonReply(404, {{"detail", "not_found"}});
  Reply r;
  r.contentType = it->second.type;
  r.body = it->second.bytes;
  return r;
}

// ---- The demo chat ------------------------------------------------------------------------

std::string demoPreviewPng(int w, int h) {
  QImage image(std::max(1, w), std::max(1, h), QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, image.height());
  sky.setColorAt(0, QColor(0x8e, 0xc5, 0xf0));
  sky.setColorAt(1, QColor(0xf6, 0xe7, 0xc8));
  p.fillRect(image.rect(), sky);
  const qreal W = image.width(), H = image.height();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf2, 0xf0, 0xea));  // the white wall
  p.drawRect(QRectF(0, H * 0.62, W, H * 0.38));
  p.setBrush(QColor(0xc9, 0x3f, 0x2e));  // the tower
  p.drawRect(QRectF(W * 0.44, H * 0.30, W * 0.12, H * 0.34));
  p.setBrush(QColor(0x2f, 0x8f, 0x5b));
  p.drawPolygon(QPolygonF{QPointF(W * 0.42, H * 0.31), QPointF(W * 0.5, H * 0.08), QPointF(W * 0.58, H * 0.31)});
  p.setBrush(QColor(0x7a, 0x9b, 0x6c));  // the grass
  p.drawRect(QRectF(0, H * 0.9, W, H * 0.1));
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

void seedDemoLinkPreviews(FakeChats& chats, FakeLinkPreview& previews, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoLinkChat::id;
  const std::string asked = isoUtc(now - minutes(3 * 60 + 2)), answered = isoUtc(now - minutes(3 * 60));
  addDemoChat(chats, id, DemoLinkChat::title, answered, asked,
              questionChat(id, "Где купить билеты в Казанский кремль и сколько они стоят?",
                           std::string("Билеты продаются в кассах у Спасской башни и на сайте музея-заповедника. "
                                       "Вход на территорию свободный, платные только музеи: от 200 до 500 ₽.\n\n") +
                               DemoLinkChat::link +
                               "\n\nЛучше приходить к открытию, в 8:00: в полдень у касс очереди.",
                           asked, answered));

  previews.setPreview(DemoLinkChat::link,
                      {{"url", DemoLinkChat::link},
                       {"final_url", DemoLinkChat::link},
                       {"title", "Посещение Казанского кремля — часы работы и билеты"},
                       {"description", "Музей-заповедник «Казанский кремль»: расписание, цены билетов, экскурсии "
                                       "и правила посещения территории."},
                       {"image", DemoLinkChat::picture},
                       {"site", "Казанский кремль"},
                       {"domain", "kazan-kremlin.ru"}});
  previews.setImage(DemoLinkChat::picture, demoPreviewPng(600, 314), id);
}

}  // namespace vtest
