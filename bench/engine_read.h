#pragma once

// Reads a whole GET through the bare HTTP engine, counting the bytes: the
// engine's side of a comparison.

#include <QUrl>

#include "net/http_client.h"

inline QCoro::Task<qint64> engineBodySize(net::HttpClient& client, QUrl url) {
  net::HttpRequest req{.url = url};
  auto res = co_await client.send(std::move(req));
  qint64 n = 0;
  while (auto chunk = co_await res->read()) n += chunk->size();
  co_return n;
}
