#pragma once

// The yardstick for the engine's transfers: plain blocking curl transfers
// with the engine's receive buffer.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "net/http_client.h"

// One easy handle, its connection kept from one GET to the next.
class PlainCurl {
 public:
  explicit PlainCurl(const std::string& url) : _easy(curl_easy_init()), _url(url) {
    curl_easy_setopt(_easy, CURLOPT_URL, _url.c_str());
    curl_easy_setopt(_easy, CURLOPT_WRITEFUNCTION, &PlainCurl::write);
    curl_easy_setopt(_easy, CURLOPT_WRITEDATA, &_sink);
    curl_easy_setopt(_easy, CURLOPT_PROXY, "");
    curl_easy_setopt(_easy, CURLOPT_BUFFERSIZE, net::kHttpBufferSize);
  }
  ~PlainCurl() { curl_easy_cleanup(_easy); }
  PlainCurl(const PlainCurl&) = delete;
  PlainCurl& operator=(const PlainCurl&) = delete;

  // One GET that has to bring size bytes; with a path, the body goes to that
  // file, opened afresh as a download would.
  bool get(size_t size, const char* path = nullptr) {
    _sink = {.file = path ? std::fopen(path, "wb") : nullptr};
    const bool ok = (!path || _sink.file) && curl_easy_perform(_easy) == CURLE_OK && _sink.got == size;
    if (_sink.file) std::fclose(_sink.file);
    return ok;
  }

 private:
  struct Sink {
    FILE* file = nullptr;  // none: the bytes are only counted
    size_t got = 0;
  };

  static size_t write(char* data, size_t size, size_t n, void* ud) {
    auto* sink = static_cast<Sink*>(ud);
    sink->got += size * n;
    return sink->file ? std::fwrite(data, size, n, sink->file) * size : size * n;
  }

  CURL* _easy;
  std::string _url;
  Sink _sink;
};

// Times GETs of url that each have to bring size bytes; with a path, each
// writes the body to that file.
inline void timePlainCurl(benchmark::State& state, const std::string& url, size_t size,
                          const char* path = nullptr) {
  PlainCurl plain(url);
  for (auto _ : state)
    if (!plain.get(size, path)) state.SkipWithError("curl failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
