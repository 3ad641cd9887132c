#include "api/router_api.h"

#include "api/api.h"
#include "core/errors.h"
#include "core/url_path.h"

QString RouterApi::base() const { return QStringLiteral("/v1/") + pathSegment(_id); }

QCoro::Task<Json> RouterApi::_call(QString method, QString path, std::optional<Json> body) const {
  if (!_api) throw FormatError("router: no client");
  std::shared_ptr<Api> api = _api;
  auto call = api->call(std::move(method), std::move(path), std::move(body));
  Json answer = co_await std::move(call);
  co_return answer;
}

QCoro::Task<Json> RouterApi::load() const { return _call(QStringLiteral("GET"), base()); }

QCoro::Task<Json> RouterApi::balance(bool fresh) const {
  return _call(QStringLiteral("GET"), base() + QStringLiteral("/balance") + (fresh ? QStringLiteral("?fresh=true") : QString()));
}

QCoro::Task<Json> RouterApi::saveKey(QString key) const {
  return _call(QStringLiteral("PUT"), base() + QStringLiteral("/key"), Json{{"key", key.toStdString()}});
}

QCoro::Task<Json> RouterApi::unlink() const { return _call(QStringLiteral("DELETE"), base() + QStringLiteral("/key")); }

QCoro::Task<Json> RouterApi::rename(QString modelId, QString label) const {
  return _call(QStringLiteral("PATCH"), base() + QStringLiteral("/models/") + pathSegment(modelId),
               Json{{"label", label.toStdString()}});
}

QCoro::Task<Json> RouterApi::remove(QString modelId) const {
  return _call(QStringLiteral("DELETE"), base() + QStringLiteral("/models/") + pathSegment(modelId));
}

QCoro::Task<Json> RouterApi::setLow(double lowUsd) const {
  return _call(QStringLiteral("PUT"), base() + QStringLiteral("/balance/low"), Json{{"low_usd", lowUsd}});
}

QCoro::Task<Json> RouterApi::catalog(CatalogQuery q) const { return _call(QStringLiteral("GET"), catalogPath(_id, q)); }

QCoro::Task<Json> RouterApi::add(QString model) const {
  return _call(QStringLiteral("POST"), base() + QStringLiteral("/models"), Json{{"model", model.toStdString()}});
}

QString RouterApi::catalogPath(const QString& id, const CatalogQuery& q) {
  QString path = QStringLiteral("/v1/") + pathSegment(id) + QStringLiteral("/catalog?q=") + formComponent(q.query) +
                 QStringLiteral("&offset=") + QString::number(q.offset) + QStringLiteral("&limit=40");
  if (!q.only.isEmpty()) path += QStringLiteral("&only=") + q.only.join(u',');
  if (q.newest) path += QStringLiteral("&sort=new");
  if (q.renew) path += QStringLiteral("&renew=1");
  return path;
}
