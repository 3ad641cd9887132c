#pragma once

// The server's endpoints of one pay-per-token router, all under "/v1/" + id:
// the connection record, its balance and low-balance threshold, the key, the
// user's router models and the router's catalogue.

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/json.h"

class Api;

struct CatalogQuery {
  QString query{};  // trimmed
  qsizetype offset = 0;
  QStringList only{};  // filter keys, in their table's order
  bool newest = false;
  bool renew = false;
};

class RouterApi {
 public:
  RouterApi(std::shared_ptr<Api> api, QString id) : _api(std::move(api)), _id(std::move(id)) {}
  QString base() const;

  QCoro::Task<Json> load() const;
  QCoro::Task<Json> balance(bool fresh) const;
  QCoro::Task<Json> saveKey(QString key) const;
  QCoro::Task<Json> unlink() const;
  QCoro::Task<Json> rename(QString modelId, QString label) const;
  QCoro::Task<Json> remove(QString modelId) const;
  QCoro::Task<Json> setLow(double lowUsd) const;
  QCoro::Task<Json> catalog(CatalogQuery q) const;
  QCoro::Task<Json> add(QString model) const;

  // "/v1/<id>/catalog?q=…&offset=…&limit=40[&only=…][&sort=new][&renew=1]"; the
  // query form-encoded (a space as "+").
  static QString catalogPath(const QString& id, const CatalogQuery& q);

 private:
  QCoro::Task<Json> _call(QString method, QString path, std::optional<Json> body = std::nullopt) const;

  std::shared_ptr<Api> _api;
  QString _id;
};
