#pragma once

// The yardstick for the engine's transfers: one plain blocking curl transfer
// per iteration, with the engine's receive buffer.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "net/http_client.h"

namespace plain_curl {

struct Sink {
  FILE* file = nullptr;  // none: the bytes are only counted
  size_t got = 0;
};

inline size_t write(char* data, size_t size, size_t n, void* ud) {
  auto* sink = static_cast<Sink*>(ud);
  sink->got += size * n;
  return sink->file ? std::fwrite(data, size, n, sink->file) * size : size * n;
}

}  // namespace plain_curl

// Times GETs of url that each have to bring size bytes; with a path, each
// writes the body to that file, opened afresh as a download would.
inline void timePlainCurl(benchmark::State& state, const std::string& url, size_t size,
                          const char* path = nullptr) {
  CURL* easy = curl_easy_init();
  plain_curl::Sink sink;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &plain_curl::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, net::kHttpBufferSize);
  for (auto _ : state) {
    sink = {.file = path ? std::fopen(path, "wb") : nullptr};
    const bool ok = (!path || sink.file) && curl_easy_perform(easy) == CURLE_OK && sink.got == size;
    if (sink.file) std::fclose(sink.file);
    if (!ok) state.SkipWithError("curl failed");
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
