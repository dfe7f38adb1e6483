// The download package: the newest file of every version family, in one zip archive.
#include "core/fs.hpp"
#include "core/text.hpp"
#include "tools/shelvic/shelvic.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <zip.h>

namespace vaskit::shelvic {
namespace {

// Why the archive library failed, for the error line.
std::string zip_error_text(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

bool is_zip_archive(const std::string &path) {
  int code = 0;
  zip_t *za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!za)
    return false;
  zip_discard(za);
  return true;
}

// The archive comment of every package this tool writes: a listed document that carries it is
// a package of an earlier run, which the new one may replace; any other file under the
// package's name is the user's own.
constexpr std::string_view kPackageMark = "Download package written by vaskit shelvic";

// Whether `path` is a regular file holding a zip archive with the package's mark. A FIFO or a
// device there is never waited on nor read.
bool is_marked_package(const std::string &path) {
  bool not_regular = false;
  const int fd = fs::open_regular_file(path, not_regular);
  if (fd < 0)
    return false;
  int code = 0;
  zip_t *za = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!za) {
    ::close(fd);
    return false;
  }
  int length = 0;
  const char *comment = zip_get_archive_comment(za, &length, ZIP_FL_ENC_RAW);
  const bool marked =
      comment && std::string_view(comment, static_cast<std::size_t>(length)) == kPackageMark;
  zip_discard(za);
  return marked;
}

bool is_here(const std::string &dir) {
  return dir.empty() || dir == "." || dir == "./";
}

// Families in the order of their first file, each with its newest file: the first with the
// greatest version key.
struct Families {
  struct Newest {
    std::size_t index; // in the listed files
    VersionKey key;
  };
  std::vector<Newest> newest;
  std::unordered_map<std::string, std::size_t> at; // family name -> its place in `newest`
};

Families group_families(const std::vector<std::string> &actual_files) {
  Families out;
  for (std::size_t i = 0; i < actual_files.size(); ++i) {
    const std::string name = file_name_of(actual_files[i]);
    VersionKey key = get_version_key(name);
    auto [it, added] = out.at.try_emplace(clean_version(name), out.newest.size());
    if (added)
      out.newest.push_back({i, std::move(key)});
    else if (out.newest[it->second].key < key)
      out.newest[it->second] = {i, std::move(key)};
  }
  return out;
}

// The newest file of every family, but the package itself and hidden files.
std::vector<std::string> files_to_pack(const std::vector<std::string> &actual_files,
                                       const Families &families, const std::string &zip_basename) {
  const std::string zip_lower = text::lower(zip_basename);
  std::vector<std::string> out;
  for (const auto &f : families.newest) {
    const std::string &path = actual_files[f.index];
    const std::string name = file_name_of(path);
    if (name.empty() || name.front() == '.' || text::lower(name) == zip_lower)
      continue;
    out.push_back(path);
  }
  return out;
}

// What a user whose own file stands at the package's place can do about it.
constexpr const char *kHowToGoOn = "請將它改名或移走，或在設定中改用其他 download_link。";

// Why the file at the package's place must not be replaced, or nothing. Only a file already
// there can be lost: a listed document that names the package before it exists is simply
// pointed at it by the update. A listed document that is a package of an earlier run (its mark
// says so) is that package, taken into the index: the new package replaces it.
std::optional<std::string> replacement_refused(const std::string &zip_path,
                                               const std::string &zip_basename,
                                               const std::vector<std::string> &actual_files,
                                               const Families &families,
                                               const std::vector<std::string> &protected_paths) {
  std::error_code ec;
  if (!std::filesystem::exists(zip_path, ec))
    return std::nullopt;
  const std::string shown = text::printable(zip_path);
  const std::string target = fs::abspath(zip_path);
  const std::string family = clean_version(zip_basename);
  // The update re-points a listed document at the newest member of its family: when that
  // member is the file at the package's place, it is that document's file too.
  const auto newest = families.at.find(family);
  const bool target_is_newest =
      newest != families.at.end() &&
      fs::abspath(actual_files[families.newest[newest->second].index]) == target;
  if (is_marked_package(zip_path))
    return std::nullopt;
  for (const auto &p : protected_paths) {
    if (p.empty())
      continue;
    if (fs::abspath(p) == target)
      return shown + " 是索引中列出的文件，不會被壓縮包覆寫：" + kHowToGoOn;
    if (target_is_newest && clean_version(file_name_of(p)) == family)
      return shown + " 是索引中文件 " + text::printable(p) + " 的最新版本，不會被壓縮包覆寫：" +
             kHowToGoOn;
  }
  if (!std::filesystem::is_regular_file(zip_path, ec) || !is_zip_archive(zip_path))
    return shown + " 已存在且不是 zip 壓縮檔，不會覆寫。";
  return std::nullopt;
}

// Where the archive library writes the package: a file that takes the package's place only
// once it is complete, and that has no name before, so that neither a failure nor a process
// killed while packing leaves a temporary file or half a package behind.
class PackageSink {
public:
  explicit PackageSink(std::string path) : path_(std::move(path)) { zip_error_init(&error_); }
  ~PackageSink() { zip_error_fini(&error_); }
  PackageSink(const PackageSink &) = delete;
  PackageSink &operator=(const PackageSink &) = delete;

  // What went wrong with the package file itself (it names the file), or "".
  const std::string &failure() const { return failure_; }

  // A source for zip_open_from_source; the sink must outlive the archive.
  zip_source_t *source() {
    return zip_source_function_create(&PackageSink::callback, this, &error_);
  }

private:
  static zip_int64_t callback(void *self, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<PackageSink *>(self)->handle(data, len, cmd);
  }

  zip_int64_t fail(int zip_code, int system_code) {
    zip_error_set(&error_, zip_code, system_code);
    return -1;
  }

  // No exception may pass through the archive library: each becomes its error.
  zip_int64_t handle(void *data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
    try {
      return command(data, len, cmd);
    } catch (const std::system_error &e) {
      failure_ = e.what();
      return fail(cmd == ZIP_SOURCE_BEGIN_WRITE ? ZIP_ER_TMPOPEN : ZIP_ER_WRITE, e.code().value());
    } catch (const std::exception &e) {
      failure_ = e.what();
      return fail(ZIP_ER_WRITE, EIO);
    }
  }

  zip_int64_t command(void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
      // The package is a new archive: there is nothing to read.
      return fail(ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error_, data, len);
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      file_.emplace(path_, fs::NewFile::replacing);
      return 0;
    case ZIP_SOURCE_WRITE:
      if (!file_)
        return fail(ZIP_ER_INTERNAL, 0);
      file_->write(std::string_view(static_cast<const char *>(data), len));
      return static_cast<zip_int64_t>(len);
    case ZIP_SOURCE_SEEK_WRITE: {
      const auto *args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error_);
      if (!args)
        return -1;
      if (!file_ || ::lseek(file_->fd(), args->offset, args->whence) < 0)
        return fail(ZIP_ER_SEEK, file_ ? errno : 0);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      const off_t at = file_ ? ::lseek(file_->fd(), 0, SEEK_CUR) : -1;
      if (at < 0)
        return fail(ZIP_ER_TELL, file_ ? errno : 0);
      return at;
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      if (!file_)
        return fail(ZIP_ER_INTERNAL, 0);
      file_->replace();
      file_.reset();
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      file_.reset();
      return 0;
    case ZIP_SOURCE_REMOVE:
      // An archive left empty is not written at all.
      return 0;
    default:
      return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  std::string path_;
  std::string failure_;
  zip_error_t error_;
  std::optional<fs::NewFile> file_;
};

// A file to pack as it was checked: the archive reads it only when it is closed, and takes it
// only if it is still the same file then.
struct Member {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  time_t mtime = 0;
};

bool inside(const std::string &path, const std::string &folder) {
  return folder == "/" ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

// Checks a file to pack: a regular file (a link followed) whose real place lies inside
// `working_folder` (a real path). Returns the member, or nullopt after a warning line naming a
// file that is left out: a FIFO, device, socket or folder, or a file outside the folder (a
// link to /etc/passwd or /proc/self/environ). Nothing is waited on and nothing is read. Throws
// std::runtime_error with the error line's text when the file cannot be opened.
std::optional<Member> check_member(const std::string &path, const std::string &working_folder) {
  const std::string shown = text::printable(path);
  bool not_regular = false;
  const int fd = fs::open_regular_file(path, not_regular);
  if (not_regular) {
    log().warning("⚠️ " + shown + " 不是一般檔案，不會打包。");
    return std::nullopt;
  }
  if (fd < 0)
    throw std::runtime_error(shown + ": " + std::strerror(errno));
  struct stat st {};
  const int stat_error = ::fstat(fd, &st) == 0 ? 0 : errno;
  ::close(fd);
  if (stat_error)
    throw std::runtime_error(shown + ": " + std::strerror(stat_error));
  std::error_code ec;
  const std::string real = std::filesystem::canonical(path, ec).string();
  if (ec)
    throw std::runtime_error(shown + ": " + ec.message());
  if (!inside(real, working_folder)) {
    log().warning("⚠️ " + shown + " 連結到工作資料夾以外的 " + text::printable(real) +
                  "，不會打包。");
    return std::nullopt;
  }
  return Member{path, st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtime};
}

// The archive's reader of one member: it opens the file only when the archive is written and
// refuses it unless it is still the file that was checked (nothing swapped in, no FIFO to wait
// on). Reads at most the size that was checked, so a file that grows meanwhile cannot hold the
// run. `failure` receives the reason it could not be read.
class MemberSource {
public:
  MemberSource(Member member, std::string &failure)
      : member_(std::move(member)), failure_(failure) {
    zip_error_init(&error_);
  }
  ~MemberSource() {
    if (fd_ >= 0)
      ::close(fd_);
    zip_error_fini(&error_);
  }
  MemberSource(const MemberSource &) = delete;
  MemberSource &operator=(const MemberSource &) = delete;

  // A source for zip_file_add; this object must outlive the archive.
  zip_source_t *source(zip_error_t *error) {
    return zip_source_function_create(&MemberSource::callback, this, error);
  }

private:
  static zip_int64_t callback(void *self, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<MemberSource *>(self)->handle(data, len, cmd);
  }

  zip_int64_t fail(int zip_code, int system_code, const std::string &why) {
    if (failure_.empty())
      failure_ = text::printable(member_.path) + ": " + why;
    zip_error_set(&error_, zip_code, system_code);
    return -1;
  }

  zip_int64_t handle(void *data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
    try {
      return command(data, len, cmd);
    } catch (const std::exception &e) {
      return fail(ZIP_ER_READ, EIO, e.what());
    }
  }

  zip_int64_t command(void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    case ZIP_SOURCE_OPEN: {
      bool not_regular = false;
      fd_ = fs::open_regular_file(member_.path, not_regular);
      if (fd_ < 0) {
        const int err = errno;
        return not_regular ? fail(ZIP_ER_OPEN, 0, "is not a regular file")
                           : fail(ZIP_ER_OPEN, err, std::strerror(err));
      }
      struct stat st {};
      if (::fstat(fd_, &st) != 0 || st.st_dev != member_.dev || st.st_ino != member_.ino)
        return fail(ZIP_ER_CHANGED, 0, "changed while the package was written");
      left_ = member_.size;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      const auto want = static_cast<std::size_t>(
          std::min<zip_uint64_t>(len, static_cast<zip_uint64_t>(std::max<off_t>(left_, 0))));
      if (want == 0)
        return 0;
      ssize_t got;
      do
        got = ::read(fd_, data, want);
      while (got < 0 && errno == EINTR);
      if (got < 0) {
        const int err = errno;
        return fail(ZIP_ER_READ, err, std::strerror(err));
      }
      left_ -= got;
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      if (fd_ >= 0)
        ::close(fd_);
      fd_ = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
      if (!st)
        return -1;
      zip_stat_init(st);
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      st->size = static_cast<zip_uint64_t>(member_.size);
      st->mtime = member_.mtime;
      return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      // As the archive library records a file of its own: Unix mode bits, read-only flag.
      auto *attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &error_);
      if (!attributes)
        return -1;
      attributes->valid |=
          ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
      attributes->host_system = ZIP_OPSYS_UNIX;
      attributes->external_file_attributes =
          (static_cast<zip_uint32_t>(member_.mode) << 16) | ((member_.mode & S_IWUSR) ? 0 : 1);
      return 0;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error_, data, len);
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
      return -1;
    }
  }

  Member member_;
  std::string &failure_;
  zip_error_t error_;
  int fd_ = -1;
  off_t left_ = 0;
};

// Writes the package: each member under its own file name (its bytes, even when they are not
// UTF-8), deflated, in order, the archive carrying the package's mark. The error line's text on
// failure. The files are read only when the archive is closed, so their add lines wait for that:
// none is logged for a package not written.
std::optional<std::string> write_package(const std::string &zip_path,
                                         const std::vector<Member> &files) {
  const std::string shown = text::printable(zip_path);
  PackageSink sink(zip_path);
  std::string member_failure;
  // Declared before the archive, so that they outlive it on every path.
  std::vector<std::unique_ptr<MemberSource>> readers;
  readers.reserve(files.size());
  zip_source_t *src = sink.source();
  if (!src)
    return shown + ": " + zip_error_text(ZIP_ER_MEMORY);
  zip_error_t error;
  zip_error_init(&error);
  zip_t *za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) {
    std::string why = shown + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(src);
    return why;
  }
  zip_error_fini(&error);
  auto give_up = [&](const std::string &why) {
    zip_discard(za);
    return why;
  };
  if (zip_set_archive_comment(za, kPackageMark.data(),
                              static_cast<zip_uint16_t>(kPackageMark.size())) != 0)
    return give_up(shown + ": " + zip_strerror(za));
  std::vector<std::string> added;
  added.reserve(files.size());
  for (const auto &file : files) {
    const std::string shown_path = text::printable(file.path);
    readers.push_back(std::make_unique<MemberSource>(file, member_failure));
    zip_error_t member_error;
    zip_error_init(&member_error);
    zip_source_t *member_src = readers.back()->source(&member_error);
    if (!member_src) {
      std::string why = shown_path + ": " + zip_error_strerror(&member_error);
      zip_error_fini(&member_error);
      return give_up(why);
    }
    zip_error_fini(&member_error);
    const std::string member = file_name_of(file.path);
    const zip_flags_t enc = text::valid_utf8(member) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW;
    const zip_int64_t idx = zip_file_add(za, member.c_str(), member_src, enc);
    if (idx < 0) {
      zip_source_free(member_src);
      return give_up(shown_path + ": " + zip_strerror(za));
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0)
      return give_up(shown_path + ": " + zip_strerror(za));
    added.push_back(shown_path);
  }
  if (zip_close(za) != 0) {
    if (!member_failure.empty())
      return give_up(member_failure);
    return give_up(sink.failure().empty() ? shown + ": " + zip_strerror(za)
                                          : text::printable(sink.failure()));
  }
  for (const auto &shown_path : added)
    log().info("✅ 已加入壓縮包: " + shown_path);
  return std::nullopt;
}

} // namespace

std::string package_file_name(const std::string &download_link) {
  const std::string fallback = "package.zip";
  std::string path = download_link;
  for (const char *scheme : {"http://", "https://"}) {
    if (text::starts_with(path, scheme)) {
      path.erase(0, std::string_view(scheme).size());
      const auto slash = path.find('/');
      // Only a host: there is no file name to take.
      path = slash == std::string::npos ? "" : path.substr(slash);
      path = path.substr(0, path.find_first_of("?#"));
      break;
    }
  }
  if (path.empty() || path == "#")
    return fallback;
  const std::string name = file_name_of(path);
  if (name.empty() || name == "." || name == "..")
    return fallback;
  return name;
}

PackResult zip_latest_version_files(const std::vector<std::string> &actual_files,
                                    const std::string &zip_name, const std::string &output_dir,
                                    const std::vector<std::string> &protected_paths) {
  const Families families = group_families(actual_files);
  std::string zip_basename = file_name_of(zip_name);
  if (zip_basename.empty())
    zip_basename = "package.zip";
  auto failed = [&](const std::string &why) {
    log().error("❌ 打包壓縮檔失敗: " + why);
    return PackResult{PackResult::Status::failed, "", why};
  };
  // Only regular files of the working folder go into a package that is shared: never a file
  // that a link brings in from elsewhere, never a FIFO or device to wait on or read for ever.
  std::vector<Member> files_to_zip;
  {
    std::error_code ec;
    const std::string working_folder = std::filesystem::canonical(".", ec).string();
    if (ec)
      return failed("./: " + ec.message());
    try {
      for (const auto &path : files_to_pack(actual_files, families, zip_basename))
        if (auto member = check_member(path, working_folder))
          files_to_zip.push_back(std::move(*member));
    } catch (const std::runtime_error &e) {
      return failed(e.what());
    }
  }
  if (files_to_zip.empty()) {
    log().warning("⚠️ 沒有任何需要打包的檔案。");
    return {PackResult::Status::nothing, "", ""};
  }

  const std::string zip_path =
      is_here(output_dir) ? zip_basename : fs::join(output_dir, zip_basename);
  if (const auto refused =
          replacement_refused(zip_path, zip_basename, actual_files, families, protected_paths))
    return failed(*refused);
  const std::string folder = fs::dirname(zip_path);
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
      return failed(text::printable(folder) + ": " + ec.message());
  }

  log().info("📦 正在打包最新檔案至壓縮檔：" + text::printable(zip_path) + " ...");
  if (const auto error = write_package(zip_path, files_to_zip))
    return failed(*error);
  log().info("🎉 成功建立壓縮包，共打包 " + std::to_string(files_to_zip.size()) + " 個檔案！");
  return {PackResult::Status::packed, zip_path, ""};
}

} // namespace vaskit::shelvic
