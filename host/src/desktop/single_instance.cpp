/*
 * Keeps one running instance per user and identifier by means of a Unix socket. initialize first
 * acts as a client: hand_over sends this launch's arguments and directory to the listening
 * instance, and on its receipt the process exits. If nobody listens, listen_on_path makes this
 * process the listener. From then on the main loop accepts connections, and on_readable gathers
 * one JSON message until the sender shuts its writing side, confirms it and passes it to the
 * callback. hand_off gives the socket up and take_back claims it again.
 */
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

#include "common/bounded_json.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "desktop/gobject_ptr.h"

namespace velto::desktop {
namespace {

// How long a later launch waits to connect, to send and for the receipt.
constexpr int kHandOverWaitMs = 5000;
constexpr char kReceipt = '\n';

std::string socket_path(const std::string& identifier) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset. The fallback puts the user id in the name, so users do not
  // collide: identifier "a" and user 1000 give /tmp/a-1000.instance.
  if (runtime_dir != nullptr && runtime_dir[0] != '\0') {
    return (std::filesystem::path(runtime_dir) / (identifier + ".instance")).string();
  }
  return "/tmp/" + identifier + "-" + std::to_string(::getuid()) + ".instance";
}

bool make_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The path must fit together with its terminating zero: with Linux's 108-byte field, 107
  // characters pass and 108 are refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE would end the process. A send timeout also ends in false.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string json_text(const nlohmann::json& value) {
  // Replaces invalid UTF-8 where the default would throw; a working directory may hold such bytes.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only NoInstance lets initialize go on to listen. Failed stops it with an error, so an instance
// that is there but does not answer keeps its socket.
enum class Reached { NoInstance, Delivered, Failed };

struct HandOver {
  Reached reached;
  std::string message;  // why it failed
  std::size_t left_out = 0;
};

HandOver failed(std::string message) { return {Reached::Failed, std::move(message)}; }

// Sends our arguments to a running instance and waits for its receipt.
HandOver hand_over(const std::string& path, const std::vector<std::string>& args, const EssentialArgument& essential) {
  sockaddr_un address;
  if (!make_address(path, address)) return failed("the single-instance socket path is too long: " + path);
  UniqueFd fd = UniqueFd::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return failed(std::string("socket: ") + std::strerror(errno));
  // Bounds the connect and the writes on an instance that does not answer.
  timeval wait{kHandOverWaitMs / 1000, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Only a socket that refuses connections (or none at all) is stale.
    if (errno == ECONNREFUSED || errno == ENOENT) return {Reached::NoInstance, ""};
    return failed("cannot reach the running instance at " + path + ": " + std::strerror(errno));
  }
  // Our arguments go only to our own user's instance (the /tmp fallback is shared).
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
    return failed("the instance socket " + path + " belongs to another user");
  }
  std::error_code error;
  // With the error_code overload a working directory that no longer exists gives an empty cwd, not
  // an exception.
  std::string cwd = std::filesystem::current_path(error).string();
  std::optional<HandOverMessage> message = hand_over_message(args, cwd, essential);
  if (!message) return failed("this launch's arguments are too large to hand over to the running instance");
  if (!write_all(fd.get(), message->text)) {
    return failed(std::string("the running instance did not take this launch's arguments: ") + std::strerror(errno));
  }
  ::shutdown(fd.get(), SHUT_WR);
  // The instance sends its receipt once it has the whole message, then closes.
  pollfd readable{fd.get(), POLLIN, 0};
  char receipt = 0;
  // The socket is blocking, so the poll must come first to bound the wait. A read of 0 bytes means
  // that the instance closed without a receipt, which is how it refuses a message.
  if (::poll(&readable, 1, kHandOverWaitMs) <= 0 || ::read(fd.get(), &receipt, 1) != 1 || receipt != kReceipt) {
    return failed("the running instance did not confirm that it took this launch's arguments");
  }
  return {Reached::Delivered, "", message->left_out};
}

}  // namespace

// Works in two passes: the first reserves room for argument 0 and the essential ones, the second
// fills what is left with the others. Gives nothing if the reserved ones alone exceed the limit.
std::optional<HandOverMessage> hand_over_message(const std::vector<std::string>& args, const std::string& cwd,
                                                 const EssentialArgument& essential) {
  std::vector<nlohmann::json> items;
  for (const std::string& arg : args) {
    // An argument that is not valid UTF-8 becomes null, which read_launch skips on the other side.
    items.push_back(g_utf8_validate_len(arg.data(), arg.size(), nullptr) ? nlohmann::json(arg) : nlohmann::json());
  }
  // Each item costs its text and a comma.
  auto cost = [&](std::size_t i) { return json_text(items[i]).size() + 1; };
  // Starts from the record with an empty list. Counting a comma for each item is one too many, so
  // the sum errs on the high side: "a" and "bc" count 4 + 5 = 9 bytes but add 8.
  std::size_t used = json_text({{"args", nlohmann::json::array()}, {"cwd", cwd}}).size();
  std::vector<bool> kept(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With no predicate set, only argument 0 must be kept.
    if (i != 0 && !(essential && essential(args[i]))) continue;
    kept[i] = true;
    used += cost(i);
  }
  if (used > kMaxHandOverBytes) return std::nullopt;
  HandOverMessage message;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (kept[i]) continue;
    // An argument that does not fit does not end the pass: with 10 bytes left, one costing 12 is
    // counted as left out and a later one costing 5 is still kept.
    if (used + cost(i) <= kMaxHandOverBytes) {
      kept[i] = true;
      used += cost(i);
    } else {
      ++message.left_out;
    }
  }
  // Built by index, not in the order of the passes, so the kept arguments stay in their original
  // order.
  nlohmann::json sent = nlohmann::json::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (kept[i]) sent.push_back(std::move(items[i]));
  }
  message.text = json_text({{"args", std::move(sent)}, {"cwd", cwd}});
  return message;
}

namespace {

class SingleInstance final : public Plugin {
 public:
  SingleInstance(std::vector<std::string> args, SecondInstanceCallback callback, EssentialArgument essential)
      : args_(std::move(args)), callback_(std::move(callback)), essential_(std::move(essential)) {}

  // Removes the socket only while it is still ours.
  ~SingleInstance() override { remove_own_socket(); }

  std::string_view name() const override { return "single-instance"; }

  Result<void> initialize(App& app) override {
    // take_back reads a null app_ as a sign that initialize has not run.
    app_ = &app;
    path_ = socket_path(app.context().config.identifier);
    HandOver sent = hand_over(path_, args_, essential_);
    if (sent.reached == Reached::Failed) return make_error(sent.message);
    if (sent.reached == Reached::Delivered) {
      if (sent.left_out > 0) {
        log::warn(std::to_string(sent.left_out) +
                  " of this launch's arguments did not fit into the hand-over to the running instance");
      }
      // std::exit does not unwind the stack, and listener_ is not open yet, so this launch leaves
      // the running instance's socket file alone.
      std::exit(0);
    }

    return listen_on_path();
  }

  Result<void> hand_off() override {
    if (!listener_.valid()) return {};
    watch_.reset();
    // Must come before listener_ is reset, because remove_own_socket acts only while listener_ is
    // valid.
    remove_own_socket();
    listener_.reset();
    return {};
  }

  Result<void> take_back() override {
    if (listener_.valid() || app_ == nullptr) return {};
    return listen_on_path();
  }

 private:
  void remove_own_socket() {
    struct stat now {};
    // If another process has since put its own socket at this path, the inode differs and the file
    // stays.
    if (listener_.valid() && ::stat(path_.c_str(), &now) == 0 && now.st_ino == inode_) ::unlink(path_.c_str());
  }

  Result<void> listen_on_path() {
    sockaddr_un address;
    if (!make_address(path_, address)) return make_error("the single-instance socket path is too long: " + path_);
    // Launches take turns under the start-up lock, so a socket that refused us is stale.
    ::unlink(path_.c_str());
    // Non-blocking, so that the accept loop in on_accept ends when no connection is waiting and
    // does not stall the main loop.
    listener_ = UniqueFd::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_.valid()) return make_error(std::string("socket: ") + std::strerror(errno));
    // The mask gives the socket file owner-only access from the moment bind creates it. It applies
    // to the whole process, so it is put back right after.
    mode_t previous = ::umask(0077);
    int bound = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0) return make_error("bind " + path_ + ": " + std::strerror(errno));
    if (::listen(listener_.get(), 16) != 0) return make_error(std::string("listen: ") + std::strerror(errno));
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) inode_ = info.st_ino;
    watch_ = GSourcePtr::adopt(g_unix_fd_source_new(listener_.get(), G_IO_IN));
    // The callback gets this object's raw address, so the object must not go away while the source
    // can still fire.
    g_source_set_callback(watch_.get(), G_SOURCE_FUNC(&SingleInstance::on_accept), this, nullptr);
    g_source_attach(watch_.get(), nullptr);
    return {};
  }

  // One hand-over in progress, on the heap. Its GLib source owns it: once on_readable returns
  // G_SOURCE_REMOVE, the destroy function deletes it, which also closes the socket if it is still
  // open.
  struct Connection {
    SingleInstance* owner;
    UniqueFd fd;
    std::string buffer;
  };

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    // Takes every waiting connection in one go; any accept failure, including an empty queue, ends
    // the loop until the next wake-up.
    for (;;) {
      int client = ::accept4(self->listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) break;
      UniqueFd fd = UniqueFd::adopt(client);
      ucred peer{};
      socklen_t size = sizeof peer;
      // Checked before a byte is read. On a refusal, fd closes at the end of this round, so the
      // sender gets no receipt.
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
        // Tested after each chunk, so the buffer passes the limit by at most one chunk of 4096
        // bytes.
        if (connection->buffer.size() > kMaxHandOverBytes) {
          log::warn("refused a hand-over larger than " + std::to_string(kMaxHandOverBytes) + " bytes");
          return G_SOURCE_REMOVE;  // closing without a receipt tells the launch
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The message is not complete yet; the buffer lives in the connection, so the next call goes
      // on from here.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      break;  // end of the message, or an error
    }
    // A read error leads here as well, but a record cut off midway does not parse, so it gets no
    // receipt.
    std::optional<Launch> launch = read_launch(connection->buffer);
    if (!launch) {
      log::warn("ignored a malformed hand-over from a later launch");
      return G_SOURCE_REMOVE;
    }
    ::send(connection->fd.get(), &kReceipt, 1, MSG_NOSIGNAL);
    // The callback runs only after the receipt and the close, so the later launch does not spend
    // its 5 seconds waiting on the callback's work.
    SingleInstance* self = connection->owner;
    connection->fd.reset();  // tells the later launch it may exit
    if (self->callback_) self->callback_(*self->app_, launch->args, launch->cwd);
    return G_SOURCE_REMOVE;
  }

  struct Launch {
    std::vector<std::string> args;
    std::string cwd;
  };

  static std::optional<Launch> read_launch(const std::string& message) {
    BoundedJson parsed = parse_bounded_json(message);
    const nlohmann::json& payload = parsed.value;
    // contains is tested before the lookup because operator[] on a const json value requires the
    // key to exist.
    if (parsed.fault != BoundedJson::Fault::None || !payload.is_object() || !payload.contains("args") ||
        !payload["args"].is_array()) {
      return std::nullopt;
    }
    Launch launch;
    // Arguments that were not text at the launch are no candidates for anything.
    for (const auto& arg : payload["args"]) {
      if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
    }
    // cwd is optional: if it is missing or not a string, the launch still counts, with an empty
    // directory.
    if (auto cwd = payload.find("cwd"); cwd != payload.end() && cwd->is_string()) launch.cwd = cwd->get<std::string>();
    return launch;
  }

  std::vector<std::string> args_;
  SecondInstanceCallback callback_;
  EssentialArgument essential_;
  App* app_ = nullptr;
  std::string path_;
  UniqueFd listener_;
  // Identifies the socket file made by the last listen_on_path; remove_own_socket compares it
  // before unlinking.
  ino_t inode_ = 0;
  GSourcePtr watch_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(std::vector<std::string> args, SecondInstanceCallback callback,
                                               EssentialArgument essential) {
  // Only stores the arguments; the socket is first touched in initialize.
  return std::make_unique<SingleInstance>(std::move(args), std::move(callback), std::move(essential));
}

}  // namespace velto::desktop
