#include "formats/pdf/info.hpp"

#include "core/fs.hpp"
#include "formats/pdf/nup.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace vaskit::pdf {

std::optional<std::string> read_info_entry(const std::string &path, const std::string &key) {
  bool not_regular = false;
  const int fd = vaskit::fs::open_regular_file(path, not_regular);
  if (not_regular)
    throw std::runtime_error(path + ": is not a regular file");
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), path);
  FILE *file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), path);
  }
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    // Only the cross-reference table and the trailer are read here; objects load on demand.
    q.processFile(path.c_str(), file, true);
    QPDFObjectHandle info = q.getTrailer().getKey("/Info");
    if (info.isIndirect()) {
      const auto xref = q.getXRefTable();
      const auto entry = xref.find(info.getObjGen());
      if (entry == xref.end() || entry->second.getType() != 1)
        return std::nullopt;
    }
    if (!info.isDictionary())
      return std::nullopt;
    QPDFObjectHandle value = info.getKey("/" + key);
    if (!value.isString())
      return std::nullopt;
    return value.getUTF8Value();
  } catch (const std::exception &e) {
    throw Error(e.what());
  }
}

} // namespace vaskit::pdf
