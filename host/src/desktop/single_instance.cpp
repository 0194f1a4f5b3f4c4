#include "desktop/single_instance.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/log.h"
#include "common/unique_fd.h"
#include "desktop/gobject_ptr.h"

namespace velto::desktop {
namespace {

constexpr std::size_t kMaxHandOverBytes = 1024 * 1024;
constexpr int kHandOverWaitMs = 5000;

std::string socket_path(const std::string& identifier) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] != '\0') {
    return (std::filesystem::path(runtime_dir) / (identifier + ".instance")).string();
  }
  return "/tmp/" + identifier + "-" + std::to_string(::getuid()) + ".instance";
}

bool make_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Sends our arguments to a running instance; false when none is listening.
bool hand_over(const std::string& path, const std::vector<std::string>& args) {
  sockaddr_un address;
  if (!make_address(path, address)) return false;
  UniqueFd fd = UniqueFd::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  // Our arguments go only to our own user's instance (the /tmp fallback is shared).
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) return false;
  std::error_code error;
  std::string cwd = std::filesystem::current_path(error).string();
  nlohmann::json payload = {{"args", args}, {"cwd", cwd}};
  if (!write_all(fd.get(), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) return false;
  ::shutdown(fd.get(), SHUT_WR);
  // The instance closes its end once it has the message.
  pollfd wait{fd.get(), POLLIN, 0};
  char byte;
  while (::poll(&wait, 1, kHandOverWaitMs) > 0 && ::read(fd.get(), &byte, 1) > 0) {
  }
  return true;
}

class SingleInstance final : public Plugin {
 public:
  SingleInstance(std::vector<std::string> args, SecondInstanceCallback callback)
      : args_(std::move(args)), callback_(std::move(callback)) {}

  ~SingleInstance() override {
    // Remove the socket only while it is still ours.
    struct stat now {};
    if (listener_.valid() && ::stat(path_.c_str(), &now) == 0 && now.st_ino == inode_) ::unlink(path_.c_str());
  }

  std::string_view name() const override { return "single-instance"; }

  Result<void> initialize(App& app) override {
    app_ = &app;
    path_ = socket_path(app.context().config.identifier);
    if (hand_over(path_, args_)) std::exit(0);

    sockaddr_un address;
    if (!make_address(path_, address)) return make_error("the single-instance socket path is too long: " + path_);
    // Launches take turns under the start-up lock, so a socket nobody answers is stale.
    ::unlink(path_.c_str());
    listener_ = UniqueFd::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_.valid()) return make_error(std::string("socket: ") + std::strerror(errno));
    mode_t previous = ::umask(0077);
    int bound = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0) return make_error("bind " + path_ + ": " + std::strerror(errno));
    if (::listen(listener_.get(), 16) != 0) return make_error(std::string("listen: ") + std::strerror(errno));
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) inode_ = info.st_ino;
    watch_ = GSourcePtr::adopt(g_unix_fd_source_new(listener_.get(), G_IO_IN));
    g_source_set_callback(watch_.get(), G_SOURCE_FUNC(&SingleInstance::on_accept), this, nullptr);
    g_source_attach(watch_.get(), nullptr);
    return {};
  }

 private:
  struct Connection {
    SingleInstance* owner;
    UniqueFd fd;
    std::string buffer;
  };

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    for (;;) {
      int client = ::accept4(self->listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) break;
      UniqueFd fd = UniqueFd::adopt(client);
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        log::warn("refused a hand-over from another user");
        continue;
      }
      auto* connection = new Connection{self, std::move(fd), {}};
      g_unix_fd_add_full(G_PRIORITY_DEFAULT, connection->fd.get(),
                         static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &SingleInstance::on_readable,
                         connection, [](gpointer c) { delete static_cast<Connection*>(c); });
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(connection->fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        connection->buffer.append(chunk, static_cast<std::size_t>(n));
        if (connection->buffer.size() > kMaxHandOverBytes) return G_SOURCE_REMOVE;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      break;  // end of the message, or an error
    }
    std::string message = std::move(connection->buffer);
    SingleInstance* self = connection->owner;
    connection->fd.reset();  // tells the later launch it may exit
    self->deliver(message);
    return G_SOURCE_REMOVE;
  }

  void deliver(const std::string& message) {
    nlohmann::json payload = nlohmann::json::parse(message, nullptr, false);
    if (!payload.is_object() || !payload["args"].is_array()) {
      log::warn("ignored a malformed hand-over from a later launch");
      return;
    }
    std::vector<std::string> args;
    for (const auto& arg : payload["args"]) {
      if (arg.is_string()) args.push_back(arg.get<std::string>());
    }
    std::string cwd = payload.value("cwd", nlohmann::json("")).is_string() ? payload.value("cwd", "") : "";
    if (callback_) callback_(*app_, args, cwd);
  }

  std::vector<std::string> args_;
  SecondInstanceCallback callback_;
  App* app_ = nullptr;
  std::string path_;
  UniqueFd listener_;
  ino_t inode_ = 0;
  GSourcePtr watch_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(std::vector<std::string> args, SecondInstanceCallback callback) {
  return std::make_unique<SingleInstance>(std::move(args), std::move(callback));
}

}  // namespace velto::desktop
