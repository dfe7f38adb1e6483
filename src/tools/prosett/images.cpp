// Local images are embedded as data URIs, so that the page carries its pictures with it.
#include "core/fs.hpp"
#include "core/re.hpp"
#include "core/text.hpp"
#include "tools/prosett/log.hpp"
#include "tools/prosett/stages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace vaskit::prosett {
namespace {

bool is_remote(std::string_view src) {
  return src.starts_with("http://") || src.starts_with("https://") || src.starts_with("data:");
}

// "%XX" escapes decoded; each run of them is read as UTF-8, invalid bytes as U+FFFD.
std::string percent_decode(std::string_view src) {
  std::string out;
  out.reserve(src.size());
  std::size_t i = 0;
  while (i < src.size()) {
    std::string bytes;
    while (i + 2 < src.size() && src[i] == '%' && text::hex_digit(src[i + 1]) >= 0 &&
           text::hex_digit(src[i + 2]) >= 0) {
      bytes += static_cast<char>(text::hex_digit(src[i + 1]) * 16 + text::hex_digit(src[i + 2]));
      i += 3;
    }
    if (!bytes.empty()) {
      out += text::sanitize_utf8(bytes);
      continue;
    }
    out += src[i++];
  }
  return out;
}

} // namespace

namespace {

void append_base64(std::string &out, std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char *p = out.data() + start;
  std::size_t i = 0;
  auto byte = [&](std::size_t k) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    *p++ = alphabet[v >> 18 & 63];
    *p++ = alphabet[v >> 12 & 63];
    *p++ = alphabet[v >> 6 & 63];
    *p++ = alphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
    *p++ = alphabet[v >> 18 & 63];
    *p++ = alphabet[v >> 12 & 63];
    *p++ = rest == 2 ? alphabet[v >> 6 & 63] : '=';
    *p++ = '=';
  }
}

} // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

namespace {

// A page carries its pictures to whoever it is shared with: only a file that is an image of the
// kind its name says goes into it, and none larger than a picture in a document would be.
constexpr std::size_t kMaxImageBytes = 50u * 1024 * 1024;

std::uint32_t little_endian32(std::string_view b, std::size_t at) {
  auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[k]));
  };
  return byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
}

// Whether the text from `at` starts with `prefix`.
bool has_at(std::string_view bytes, std::size_t at, std::string_view prefix) {
  return at <= bytes.size() && bytes.substr(at).starts_with(prefix);
}

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// XML whose root element is an svg element: the prolog (declaration, comments, processing
// instructions, a document type with its internal subset) is passed over to the first tag.
bool is_svg(std::string_view b) {
  std::size_t i = has_at(b, 0, "\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    while (i < b.size() && is_xml_space(b[i]))
      ++i;
    if (has_at(b, i, "<?")) {
      const std::size_t end = b.find("?>", i + 2);
      if (end == std::string_view::npos)
        return false;
      i = end + 2;
    } else if (has_at(b, i, "<!--")) {
      const std::size_t end = b.find("-->", i + 4);
      if (end == std::string_view::npos)
        return false;
      i = end + 3;
    } else if (has_at(b, i, "<!DOCTYPE")) {
      // Up to the ">" that closes it, past a bracketed internal subset.
      std::size_t k = i + 9;
      int depth = 0;
      char quote = 0;
      for (; k < b.size(); ++k) {
        const char c = b[k];
        if (quote) {
          if (c == quote)
            quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          break;
        }
      }
      if (k >= b.size())
        return false;
      i = k + 1;
    } else {
      break;
    }
  }
  if (!has_at(b, i, "<"))
    return false;
  // The element name, with any namespace prefix ("svg:svg").
  std::size_t end = i + 1;
  while (end < b.size() && !is_xml_space(b[end]) && b[end] != '>' && b[end] != '/')
    ++end;
  std::string_view name = b.substr(i + 1, end - i - 1);
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
    name.remove_prefix(colon + 1);
  return name == "svg" && end < b.size();
}

bool is_png(std::string_view b) {
  return b.starts_with("\x89PNG\r\n\x1A\n");
}
bool is_jpeg(std::string_view b) {
  return b.starts_with("\xFF\xD8\xFF");
}
bool is_gif(std::string_view b) {
  return b.starts_with("GIF87a") || b.starts_with("GIF89a");
}
bool is_webp(std::string_view b) {
  return b.size() >= 12 && b.starts_with("RIFF") && has_at(b, 8, "WEBP");
}
bool is_bmp(std::string_view b) {
  // "BM" alone starts many a text: the size of the header that follows must be one of those the
  // format knows.
  if (b.size() < 18 || !b.starts_with("BM"))
    return false;
  const std::uint32_t header = little_endian32(b, 14);
  for (std::uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
    if (header == known)
      return true;
  return false;
}

// The image files a page takes in, by extension: the type its data URI names (WebP and BMP are
// named image/png; browsers go by the bytes), the kind a refusal names, and what its bytes must
// be.
struct ImageKind {
  std::string_view ext; // lower case, with its dot
  const char *mime;
  const char *name;
  bool (*holds)(std::string_view bytes);
};
constexpr ImageKind kImageKinds[] = {
    {".png", "image/png", "PNG", is_png},     {".jpg", "image/jpeg", "JPEG", is_jpeg},
    {".jpeg", "image/jpeg", "JPEG", is_jpeg}, {".gif", "image/gif", "GIF", is_gif},
    {".svg", "image/svg+xml", "SVG", is_svg}, {".webp", "image/png", "WebP", is_webp},
    {".bmp", "image/png", "BMP", is_bmp},
};

// The kind of image the file name `path` names, or nullptr.
const ImageKind *image_kind(std::string_view path) {
  // A NUL would cut the name short on its way to the file system.
  if (path.find('\0') != std::string_view::npos)
    return nullptr;
  const std::string ext = text::lower(fs::splitext(fs::basename(path)).second);
  for (const ImageKind &kind : kImageKinds)
    if (ext == kind.ext)
      return &kind;
  return nullptr;
}

// Files of the kernel's own file systems (/proc, /sys and those mounted below it): what they hold
// is the machine's and the process's state, never a picture of the document.
bool on_system_file_system(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0)
    return false;
  static constexpr unsigned long kSystem[] = {
      PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEBUGFS_MAGIC, TRACEFS_MAGIC,  SECURITYFS_MAGIC,
      CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,  PSTOREFS_MAGIC, EFIVARFS_MAGIC};
  const auto type = static_cast<unsigned long>(static_cast<std::uint32_t>(st.f_type));
  return std::find(std::begin(kSystem), std::end(kSystem), type) != std::end(kSystem);
}

// The bytes of the image file at `path`, or why it is not embedded: "" when nothing exists
// there (not reported), else the reason for the warning line.
struct ImageBytes {
  std::optional<std::string> bytes;
  std::string refused;
};

ImageBytes read_image(const std::string &path, const ImageKind &kind) {
  // A FIFO, device or socket is refused without waiting for a writer or reading for ever.
  bool not_regular = false;
  const int fd = fs::open_regular_file(path, not_regular);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (not_regular || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
      return {std::nullopt, "不是一般檔案"};
    // A page may show the same picture many times: only a failed open asks whether anything
    // exists there, which keeps this to few system calls per tag.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      return {};
    return {std::nullopt, std::strerror(err)};
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (on_system_file_system(fd))
    return {std::nullopt, "系統檔案 (/proc、/sys) 不嵌入"};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes)
    return {std::nullopt, "檔案大於 50 MiB"};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      // A file that grows while it is read is held to the same bound.
      if (bytes.size() + static_cast<std::size_t>(got) > kMaxImageBytes)
        return {std::nullopt, "檔案大於 50 MiB"};
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return {std::nullopt, std::strerror(errno)};
    }
  }
  if (!kind.holds(bytes))
    return {std::nullopt, std::string("內容不是 ") + kind.name + " 圖片"};
  return {std::move(bytes), {}};
}

} // namespace

bool is_embeddable_image(std::string_view path) {
  return image_kind(path) != nullptr;
}

std::optional<std::string> encode_image_base64(const std::string &img_path) {
  const ImageKind *kind = image_kind(img_path);
  if (!kind)
    return std::nullopt;
  ImageBytes image = read_image(img_path, *kind);
  if (!image.bytes) {
    if (!image.refused.empty())
      log().warning("⚠️ 無法將圖片 " + text::printable(img_path) +
                    " 編碼為 Base64: " + image.refused);
    return std::nullopt;
  }
  const std::string &bytes = *image.bytes;
  std::string uri = "data:";
  uri.reserve(uri.size() + std::strlen(kind->mime) + 8 + (bytes.size() + 2) / 3 * 4);
  uri += kind->mime;
  uri += ";base64,";
  append_base64(uri, bytes);
  return uri;
}

std::string embed_images_in_html(std::string_view html_body, const std::string &md_file,
                                 const EncodeImageFn &encode_image_fn, bool is_debug) {
  return embed_images_in_html(re::Utf8::check(html_body), md_file, encode_image_fn, is_debug)
      .release();
}

namespace {

// The page with its images embedded; nullopt when none is.
std::optional<re::Utf8Text> embedded(re::Utf8 valid_body, const std::string &md_file,
                                     const EncodeImageFn &encode_image_fn, bool is_debug) {
  static const re::Pattern img(R"re(<img[^>]+src="([^">]+)")re");
  const std::string_view html_body = valid_body.view();
  const auto matches = img.finditer(valid_body);
  std::size_t local = 0;
  for (const auto &m : matches)
    if (!is_remote(m.group(1)))
      ++local;
  if (local > 0)
    log().info("✅ 發現 " + std::to_string(local) + " 張本地圖片進行 Base64 嵌入。");

  const std::string md_dir = fs::dirname(md_file);
  // The data URIs are made first, so that the page is sized once.
  std::vector<std::pair<const re::Match *, std::string>> replaced;
  std::size_t size = html_body.size();
  for (const auto &m : matches) {
    const std::string_view src = m.group(1);
    if (is_remote(src))
      continue;
    // The renderer writes "&" in attributes as "&amp;": references first, then %-escapes.
    // Log lines show the path with control characters replaced: it comes from the document.
    const std::string abs_img_path = fs::join(md_dir, percent_decode(html_unescape(src)));
    // Only image files: a page that is passed around must not carry any other local file.
    std::optional<std::string> b64_src;
    const bool image = is_embeddable_image(abs_img_path);
    if (image)
      b64_src = encode_image_fn(abs_img_path);
    if (!b64_src || b64_src->empty()) {
      // A file that is there but is not embedded has had its own line from the encoder, which
      // says why; "not found" is for what is not there.
      std::error_code ec;
      if (!image || b64_src || !std::filesystem::exists(abs_img_path, ec))
        log().warning("⚠️ 轉換過程中找不到圖片: " + text::printable(abs_img_path));
      continue;
    }
    if (is_debug)
      log().debug("已嵌入 Base64 圖片: " + text::printable(abs_img_path));
    size = size - src.size() + b64_src->size();
    replaced.emplace_back(&m, std::move(*b64_src));
  }
  if (replaced.empty())
    return std::nullopt;
  re::Utf8Text out;
  out.reserve(size);
  std::size_t copied = 0;
  for (const auto &[m, uri] : replaced) {
    out.append(valid_body.substr(copied, m->start(1) - copied));
    out.append_checked(uri);
    copied = m->end(1);
  }
  out.append(valid_body.substr(copied));
  return out;
}

} // namespace

re::Utf8Text embed_images_in_html(re::Utf8 valid_body, const std::string &md_file,
                                  const EncodeImageFn &encode_image_fn, bool is_debug) {
  auto changed = embedded(valid_body, md_file, encode_image_fn, is_debug);
  return changed ? std::move(*changed) : re::Utf8Text(valid_body);
}

re::Utf8Text embed_images_in_html(re::Utf8Text &&html_body, const std::string &md_file,
                                  const EncodeImageFn &encode_image_fn, bool is_debug) {
  auto changed = embedded(html_body.view(), md_file, encode_image_fn, is_debug);
  return changed ? std::move(*changed) : std::move(html_body);
}

} // namespace vaskit::prosett
