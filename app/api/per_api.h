#pragma once

// One companion object per live Api (a files client, the message extras):
// made on first use, dropped once its Api is gone. UI thread only. A null
// client has no companion: asking for one throws, since an entry made for it
// would be dropped, under its holder, by the next call.
//
//   FilesApi& files = perApi<FilesApi>(api);  // FilesApi(std::weak_ptr<Api>)

#include <map>
#include <memory>
#include <stdexcept>

class Api;

template <typename T>
T& perApi(const std::shared_ptr<Api>& api) {
  if (!api) throw std::invalid_argument("perApi: no client");
  struct Kept {
    std::weak_ptr<Api> api;
    std::unique_ptr<T> value;
  };
  static std::map<const Api*, Kept> all;
  for (auto it = all.begin(); it != all.end();)
    it = it->second.api.expired() ? all.erase(it) : std::next(it);
  Kept& slot = all[api.get()];
  if (!slot.value) {
    slot.api = api;
    slot.value = std::make_unique<T>(api);
  }
  return *slot.value;
}
