#define PCRE2_CODE_UNIT_WIDTH 8
#include "machines/device_search.h"

#include <QFile>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <pcre2.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "machines/path_policy.h"

namespace machines {

namespace {

constexpr qint64 kSearchFileMax = 2'000'000;
constexpr int kSearchMatchesMax = 300;
constexpr int kLineCut = 4000;
// PCRE2 steps per line before a file counts as too costly to search.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;

std::optional<QByteArray> readSmallFile(const QString& path, qint64 max) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > max) {
    ::close(fd);
    return std::nullopt;
  }
  QByteArray out;
  out.resize(qsizetype(st.st_size));
  qsizetype got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, std::size_t(out.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  out.truncate(got);
  return out;
}

}  // namespace

bool skippedDirName(const std::string& name) {
  return name == ".git" || name == "node_modules" || name == "__pycache__" || name == ".venv" ||
         name == "venv";
}

FileWalk::FileWalk(const QString& dir, QString home) : _home(std::move(home)) {
  _push(QFile::encodeName(dir).toStdString());
}

void FileWalk::_push(const std::string& dir) {
  Level level;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      level.entries.push_back(dir == "/" ? "/" + name : dir + "/" + name);
    }
    ::closedir(d);
  }
  std::sort(level.entries.begin(), level.entries.end());
  _stack.push_back(std::move(level));
}

std::optional<QString> FileWalk::next() {
  while (!_stack.empty()) {
    Level& top = _stack.back();
    if (top.at >= top.entries.size()) {
      _stack.pop_back();
      continue;
    }
    const std::string path = top.entries[top.at++];
    const QString qpath = QFile::decodeName(QByteArray::fromStdString(path));
    if (isForbidden(qpath, _home)) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const std::string base = path.substr(path.rfind('/') + 1);
      if (!skippedDirName(base)) _push(path);  // invalidates `top`
      continue;
    }
    if (S_ISREG(st.st_mode)) return qpath;
  }
  return std::nullopt;
}

bool globMatch(const QString& glob, const QString& text) {
  // Iterative wildcard match with one backtrack point per star.
  qsizetype g = 0, t = 0, star = -1, mark = 0;
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == QLatin1Char('?') || (glob[g] != QLatin1Char('*') && glob[g] == text[t]))) {
      ++g;
      ++t;
    } else if (g < glob.size() && glob[g] == QLatin1Char('*')) {
      star = g++;
      mark = t;
    } else if (star >= 0) {
      g = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == QLatin1Char('*')) ++g;
  return g == glob.size();
}

struct SearchPattern::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
};

SearchPattern::SearchPattern(const QString& pattern, bool ignoreCase) : _d(std::make_unique<Impl>()) {
  const QByteArray utf8 = pattern.toUtf8();
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF |
                     PCRE2_DOLLAR_ENDONLY;
  if (ignoreCase) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  _d->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.constData()), PCRE2_SIZE(utf8.size()), options,
                           &error, &offset, nullptr);
  if (!_d->code) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(error, text, sizeof text);
    throw std::runtime_error("Invalid regular expression: " + std::string(reinterpret_cast<char*>(text)) +
                             " at offset " + std::to_string(offset));
  }
  _d->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(_d->context, kMatchLimit);
  pcre2_set_depth_limit(_d->context, kDepthLimit);
}

SearchPattern::~SearchPattern() {
  if (_d->context) pcre2_match_context_free(_d->context);
  if (_d->code) pcre2_code_free(_d->code);
}

SearchPattern::Hit SearchPattern::find(const char* line, std::size_t size) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(_d->code, nullptr);
  const int rc = pcre2_match(_d->code, reinterpret_cast<PCRE2_SPTR>(line), size, 0, 0, data, _d->context);
  pcre2_match_data_free(data);
  if (rc >= 0) return Hit::yes;
  if (rc == PCRE2_ERROR_NOMATCH) return Hit::no;
  return Hit::limit;  // match, depth or heap limit
}

SearchResult runSearch(const SearchRequest& r) {
  SearchPattern pattern(r.pattern, r.ignoreCase);
  SearchResult out;
  FileWalk walk(r.dir, r.home);
  const QString dirPrefix = r.dir.endsWith(QLatin1Char('/')) ? r.dir : r.dir + QLatin1Char('/');
  const QString rootReal = realPath(r.root);
  const QString rootPrefix = rootReal.endsWith(QLatin1Char('/')) ? rootReal : rootReal + QLatin1Char('/');
  while (auto file = walk.next()) {
    if (r.cancelled && r.cancelled->load()) break;
    const QString rel = file->startsWith(dirPrefix) ? file->mid(dirPrefix.size()) : *file;
    const QString base = file->mid(file->lastIndexOf(QLatin1Char('/')) + 1);
    if (!globMatch(r.glob, base) && !globMatch(r.glob, rel)) continue;
    QString real;
    try {
      const QString fromRoot = file->startsWith(rootPrefix) ? file->mid(rootPrefix.size()) : rel;
      real = resolve(r.root, fromRoot, r.home);
    } catch (const std::exception&) {
      continue;  // a name the policy refuses
    }
    const auto bytes = readSmallFile(real, kSearchFileMax);
    if (!bytes) continue;
    if (bytes->left(4096).contains('\0')) continue;
    std::vector<QString> found;
    bool limited = false;
    qsizetype start = 0;
    int lineNo = 0;
    while (start <= bytes->size()) {
      qsizetype end = bytes->indexOf('\n', start);
      if (end < 0) end = bytes->size();
      ++lineNo;
      const auto hit = pattern.find(bytes->constData() + start, std::size_t(end - start));
      if (hit == SearchPattern::Hit::limit) {
        limited = true;
        break;
      }
      if (hit == SearchPattern::Hit::yes) {
        const QString line = QString::fromUtf8(bytes->constData() + start, end - start);
        found.push_back(rel + QLatin1Char(':') + QString::number(lineNo) + QStringLiteral(": ") + line.left(kLineCut));
      }
      start = end + 1;
    }
    if (limited) {
      ++out.skippedAtLimit;
      continue;
    }
    for (auto& m : found) {
      out.matches << m;
      if (out.matches.size() >= kSearchMatchesMax) {
        out.truncated = true;
        return out;
      }
    }
  }
  return out;
}

}  // namespace machines
