#pragma once

// A file mapped read-only and private, as a shared library's code is, and
// the resident size of mappings by name: for tests of pages handed back to
// the kernel.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>

namespace vtest {

// The resident kilobytes of the read-only mappings of files whose path holds `name`.
inline long residentOf(const std::string& name) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool ours = false;
  long kib = 0;
  while (std::getline(smaps, line)) {
    if (line.find(" r") != std::string::npos && line.find('-') < 16) ours = line.find(name) != std::string::npos;
    else if (ours && line.rfind("Rss:", 0) == 0) kib += std::stol(line.substr(4));
  }
  return kib;
}

// `size` bytes of 'x' written to `path` and mapped; unmapped when it goes.
class MappedFile {
 public:
  MappedFile(const std::string& path, std::size_t size) : _size(size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (at != MAP_FAILED) _at = static_cast<const volatile char*>(at);
  }
  ~MappedFile() {
    if (_at) munmap(const_cast<char*>(_at), _size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool mapped() const { return _at != nullptr; }
  // Reads a byte of each page: the sum of 'x' over the pages.
  long touch() const {
    long sum = 0;
    for (std::size_t i = 0; _at && i < _size; i += 4096) sum += _at[i];
    return sum;
  }
  long pages() const { return long(_size / 4096); }
  // Writes `c` over page `page` as the loader relocates data: writable for
  // the write, read-only again after. The page is then the process's own.
  bool writePage(std::size_t page, char c) const {
    char* at = const_cast<char*>(_at) + page * 4096;
    if (!_at || mprotect(at, 4096, PROT_READ | PROT_WRITE) != 0) return false;
    std::fill(at, at + 4096, c);
    return mprotect(at, 4096, PROT_READ) == 0;
  }
  char at(std::size_t offset) const { return _at[offset]; }

 private:
  std::size_t _size;
  const volatile char* _at = nullptr;
};

}  // namespace vtest
