/*
 * Reads a byte range of a regular file through an open that the kernel confines to the base
 * folder. The path is first opened as given; only on EXDEV is it resolved with realpath, compared
 * with the resolved base and opened again under the same base descriptor. That comparison merely
 * picks the path to retry, and openat2 still decides. Type check and reads use the open
 * descriptor, so the file checked is the file read.
 */
#include "sys/file_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "common/unique_fd.h"

namespace velto::sys {
namespace {

BeneathRead system_error(int code) { return BeneathRead{BeneathError::System, std::strerror(code), {}}; }

int open_beneath(int base_fd, const std::string& relative) {
  open_how how{};
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check can
  // refuse it.
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, base_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

std::string canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

BeneathRead read_beneath(const std::string& base, const std::string& relative, std::uint64_t offset,
                         std::uint32_t length) {
  UniqueFd base_fd = UniqueFd::adopt(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd.valid()) return system_error(errno);

  UniqueFd fd = UniqueFd::adopt(open_beneath(base_fd.get(), relative));
  if (!fd.valid() && errno == EXDEV) {
    // The kernel refuses every absolute link; one that still ends inside the
    // base is fine. Re-open its resolved form beneath the base, so a link
    // swapped in meanwhile is refused again.
    std::string root = canonical(base);
    std::string target = canonical(base + "/" + relative);
    if (root.empty() || target.empty()) return system_error(errno);
    // The slash test stops look-alike siblings: with root "/srv/a", "/srv/ab/x" has 'b' at index 6
    // and is Outside, while "/srv/a/x" is retried as "x".
    if (root != "/" && !(target.size() > root.size() && target.starts_with(root) && target[root.size()] == '/')) {
      return BeneathRead{BeneathError::Outside, {}, {}};
    }
    std::string inside = root == "/" ? target.substr(1) : target.substr(root.size() + 1);
    fd = UniqueFd::adopt(open_beneath(base_fd.get(), inside));
    if (!fd.valid() && errno == EXDEV) return BeneathRead{BeneathError::Outside, {}, {}};
  }
  if (!fd.valid()) return system_error(errno);

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_error(errno);
  if (!S_ISREG(info.st_mode)) return BeneathRead{BeneathError::Outside, {}, {}};
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  BeneathRead read;
  if (length == 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return read;
  read.bytes.resize(length);
  std::size_t got = 0;
  // A short read is continued until the file ends: 4 bytes from offset 8 of a 10-byte file give 2,
  // then 0, and the result shrinks to 2 bytes.
  while (got < length) {
    std::uint64_t at = offset + got;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    ssize_t n = ::pread(fd.get(), read.bytes.data() + got, length - got, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  read.bytes.resize(got);
  return read;
}

}  // namespace velto::sys
