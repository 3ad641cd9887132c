#include "internal/screen/screen.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csetjmp>
#include <optional>

#include "internal/proc/proc.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace screen {

namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxOutput = 64 * 1024;

// The whole virtual screen in physical pixels, saved where $VELMORA_SHOT says.
constexpr std::string_view kWindowsCapture = R"ps(Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
Add-Type -Namespace Velmora -Name Dpi -MemberDefinition '[DllImport("user32.dll")] public static extern bool SetProcessDPIAware();'
[void][Velmora.Dpi]::SetProcessDPIAware()
$b = [System.Windows.Forms.SystemInformation]::VirtualScreen
$bmp = New-Object System.Drawing.Bitmap $b.Width, $b.Height
$g = [System.Drawing.Graphics]::FromImage($bmp)
$g.CopyFromScreen($b.Left, $b.Top, 0, 0, $bmp.Size)
$bmp.Save($env:VELMORA_SHOT, [System.Drawing.Imaging.ImageFormat]::Png)
$g.Dispose()
$bmp.Dispose()
)ps";

struct Run {
  std::optional<std::string> Err;
  std::string Output;
};

// Runs a command with its output and errors together, killed at the limit.
Run RunFor(const std::vector<std::string>& args, const info::EnvList& env,
           std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {util::SysError(errno).message(), ""};
  util::UniqueFd rd(fds[0]), wr(fds[1]);
  proc::Cmd cmd;
  cmd.Args = args;
  cmd.Env = env;
  cmd.Stdout = wr.get();
  cmd.Stderr = wr.get();
  cmd.NewGroup = true;
  if (auto r = cmd.Start(); !r) return {r.error().message(), ""};
  wr.reset();
  Run run;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool late = false;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      late = true;
      break;
    }
    pollfd p{rd.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;
    const ssize_t got = ::read(rd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (run.Output.size() < kMaxOutput) {
      run.Output.append(buf, std::min(static_cast<size_t>(got), kMaxOutput - run.Output.size()));
    }
  }
  if (late) proc::KillGroup(cmd.Pid(), true);
  (void)cmd.Wait();
  const auto status = cmd.Status();
  if (late) {
    run.Err = limit.count() % 1000 == 0 ? util::Format("timed out after %vs", limit.count() / 1000)
                                        : util::Format("timed out after %vms", limit.count());
  } else if (!status || !WIFEXITED(*status)) {
    run.Err = "signal: killed";
  } else if (WEXITSTATUS(*status) != 0) {
    run.Err = "exit status " + std::to_string(WEXITSTATUS(*status));
  }
  return run;
}

}  // namespace

std::vector<std::vector<std::string>> Tools(std::string_view os) {
  if (os == "windows") return {proc::PowerShellArgv(kWindowsCapture)};
  if (os == "darwin") return {{"sh", "-c", "/usr/sbin/screencapture -x -t png \"$VELMORA_SHOT\""}};
  return {{"sh", "-c", "import -window root \"png:$VELMORA_SHOT\""},
          {"sh", "-c", "scrot -o \"$VELMORA_SHOT\""}};
}

util::Result<void> Take(const std::string& path, const info::EnvList& env) {
#if defined(_WIN32)
  return TakeWith(path, env, Tools("windows"), 30s);
#elif defined(__APPLE__)
  return TakeWith(path, env, Tools("darwin"), 30s);
#else
  return TakeWith(path, env, Tools("linux"), 30s);
#endif
}

util::Result<void> TakeWith(const std::string& path, const info::EnvList& env,
                            const std::vector<std::vector<std::string>>& commands,
                            std::chrono::milliseconds limit) {
  const info::EnvList with = info::Setenv(env, "VELMORA_SHOT", path);
  std::vector<std::string> notes;
  for (const auto& args : commands) {
    if (args.empty()) continue;
    // A file of an earlier capture never passes as this one.
    ::unlink(path.c_str());
    const Run run = RunFor(args, with, limit);
    struct stat st{};
    if (!run.Err && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      return util::Ok();
    }
    std::string said(util::TrimSpace(run.Output));
    if (said.size() > 300) said.resize(300);
    notes.push_back(util::Format("%s: %s %s", args[0], run.Err.value_or("<nil>"), said));
  }
  return util::Error("screenshot failed: " + util::Join(notes, "; "));
}

util::Result<Image> Decode(std::string_view png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
    return util::Error(std::string("png: ") + img.message);
  }
  if (img.width == 0 || img.height == 0 || img.width > kMaxSide || img.height > kMaxSide ||
      static_cast<int64_t>(img.width) * img.height > kMaxPixels) {
    png_image_free(&img);
    return util::Errorf("png: a picture of %d×%d is too large", img.width, img.height);
  }
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.W = static_cast<int>(img.width);
  out.H = static_cast<int>(img.height);
  out.Pix.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.Pix.data(), 0, nullptr)) {
    const std::string why = img.message;
    png_image_free(&img);
    return util::Error("png: " + why);
  }
  return out;
}

namespace {

void Append(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void Flush(png_structp) {}

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string error;
  ~WriteState() { png_destroy_write_struct(&png, &info); }
};

void OnError(png_structp png, png_const_charp message) {
  static_cast<WriteState*>(png_get_error_ptr(png))->error = message;
  std::longjmp(png_jmpbuf(png), 1);
}

void OnWarning(png_structp, png_const_charp) {}

}  // namespace

util::Result<std::string> Encode(const Image& img, int level) {
  if (img.W <= 0 || img.H <= 0 || img.Pix.size() != static_cast<size_t>(img.W) * img.H * 4) {
    return util::Error("png: no picture to encode");
  }
  bool opaque = true;
  for (size_t i = 3; i < img.Pix.size() && opaque; i += 4) opaque = img.Pix[i] == 255;
  // Rows in the encoded form, made before libpng may jump out.
  const int channels = opaque ? 3 : 4;
  std::vector<uint8_t> rows;
  if (opaque) {
    rows.resize(static_cast<size_t>(img.W) * img.H * 3);
    for (size_t p = 0, q = 0; p < img.Pix.size(); p += 4, q += 3) {
      rows[q] = img.Pix[p], rows[q + 1] = img.Pix[p + 1], rows[q + 2] = img.Pix[p + 2];
    }
  }
  const uint8_t* base = opaque ? rows.data() : img.Pix.data();
  std::vector<png_bytep> lines(img.H);
  for (int y = 0; y < img.H; ++y) {
    lines[y] = const_cast<png_bytep>(base + static_cast<size_t>(y) * img.W * channels);
  }
  std::string out;
  WriteState st;
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, OnError, OnWarning);
  if (!st.png) return util::Error("png: no memory");
  st.info = png_create_info_struct(st.png);
  if (!st.info) return util::Error("png: no memory");
  if (setjmp(png_jmpbuf(st.png))) return util::Error("png: " + st.error);
  png_set_write_fn(st.png, &out, Append, Flush);
  png_set_compression_level(st.png, level);
  png_set_IHDR(st.png, st.info, img.W, img.H, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(st.png, st.info);
  png_write_image(st.png, lines.data());
  png_write_end(st.png, nullptr);
  return out;
}

Image Shrink(const Image& src, int w, int h) {
  Image out;
  out.W = w;
  out.H = h;
  out.Pix.assign(static_cast<size_t>(w) * h * 4, 0);
  const int W = src.W, H = src.H;
  // The source columns of each output column.
  std::vector<std::pair<int, int>> cols(w);
  for (int j = 0; j < w; ++j) {
    int a = static_cast<int>(static_cast<int64_t>(j) * W / w);
    int b = static_cast<int>(static_cast<int64_t>(j + 1) * W / w);
    if (b <= a) b = a + 1;
    cols[j] = {a, b};
  }
  std::vector<uint64_t> sum(static_cast<size_t>(w) * 4);
  for (int i = 0; i < h; ++i) {
    int y0 = static_cast<int>(static_cast<int64_t>(i) * H / h);
    int y1 = static_cast<int>(static_cast<int64_t>(i + 1) * H / h);
    if (y1 <= y0) y1 = y0 + 1;
    std::fill(sum.begin(), sum.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = src.Pix.data() + static_cast<size_t>(y) * W * 4;
      for (int j = 0; j < w; ++j) {
        uint64_t r = 0, g = 0, b = 0, a = 0;
        for (int x = cols[j].first; x < cols[j].second; ++x) {
          const uint8_t* p = row + static_cast<size_t>(x) * 4;
          const uint32_t a16 = p[3] * 257u;
          // Premultiplied 16-bit components, as the box filter averages them.
          r += p[0] * 257u * a16 / 65535u;
          g += p[1] * 257u * a16 / 65535u;
          b += p[2] * 257u * a16 / 65535u;
          a += a16;
        }
        uint64_t* s = &sum[static_cast<size_t>(j) * 4];
        s[0] += r, s[1] += g, s[2] += b, s[3] += a;
      }
    }
    uint8_t* dst = out.Pix.data() + static_cast<size_t>(i) * w * 4;
    for (int j = 0; j < w; ++j) {
      const uint64_t n = static_cast<uint64_t>(y1 - y0) * (cols[j].second - cols[j].first);
      const uint64_t* s = &sum[static_cast<size_t>(j) * 4];
      const uint32_t a = static_cast<uint32_t>((s[3] / n) >> 8);
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = static_cast<uint32_t>((s[c] / n) >> 8);
        // Back to straight alpha for the encoder.
        dst[j * 4 + c] = static_cast<uint8_t>(a == 255 ? v : a == 0 ? 0 : std::min(255u, v * 255u / a));
      }
      dst[j * 4 + 3] = static_cast<uint8_t>(a);
    }
  }
  return out;
}

util::Result<std::string> Fit(std::string_view png, size_t limit) {
  if (png.size() <= limit) return std::string(png);
  auto img = Decode(png);
  if (!img) return img.error();
  for (const int w : kWidths) {
    if (w >= img->W) continue;
    const int h = std::max<int>(1, static_cast<int>(static_cast<int64_t>(img->H) * w / img->W));
    auto out = Encode(Shrink(*img, w, h), 9);
    if (!out) return out.error();
    if (out->size() <= limit) return out;
  }
  return util::Error(std::string(kTooLarge));
}

bool ParseSize(std::string_view text, int& w, int& h) {
  std::vector<std::string> parts;
  for (std::string_view line = util::TrimSpace(text); !line.empty();) {
    const size_t cut = line.find_first_of(" \t\n");
    parts.emplace_back(line.substr(0, cut));
    if (cut == std::string_view::npos) break;
    line = util::TrimSpace(line.substr(cut));
  }
  if (parts.size() != 2) return false;
  int v[2];
  for (int k = 0; k < 2; ++k) {
    const std::string& s = parts[k];
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v[k]);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
  }
  if (v[0] <= 0 || v[1] < 0) return false;
  w = v[0];
  h = v[1];
  return true;
}

}  // namespace screen
