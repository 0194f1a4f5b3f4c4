/*
 * Runs the local OCR worker as a child process and exchanges JSON lines with it, one per request
 * and one per reply. start_ocr_worker finds the program, spawns it and starts a detached thread
 * that cuts the output into lines and passes them through a ReplyChannel. round_trip writes a
 * request and waits on that channel. The channel is owned jointly by the thread and the OcrWorker,
 * so either may go first. Round trips must not overlap, because here a reply belongs to a request
 * only by being the next line.
 */
#include "ocr_sidecar/ocr_worker.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/bounded_json.h"
#include "common/unicode_text.h"
#include "sys/child_process.h"
#include "sys/process.h"

namespace velto::ocr_sidecar {
namespace fs = std::filesystem;

// Reply lines from the reader thread to the one waiting request; holds one
// line, so the reader reads ahead by at most one.
class ReplyChannel {
 public:
  // Closed means that the reader has stopped and no line is left; after TimedOut it may still be
  // running.
  enum class Received { Line, Closed, TimedOut };

  // Waits while a line is held; false once the receiver is gone.
  bool send(std::string line) {
    std::unique_lock lock(mutex_);
    // One condition variable serves both directions, so each side waits on its own predicate and
    // every change notifies all.
    changed_.wait(lock, [&] { return !slot_ || receiver_gone_; });
    if (receiver_gone_) return false;
    slot_ = std::move(line);
    changed_.notify_all();
    return true;
  }

  Received receive(std::chrono::steady_clock::time_point deadline, std::string& line) {
    std::unique_lock lock(mutex_);
    // wait_until returns the predicate's last value, so a line that is there at the deadline is
    // still taken.
    if (!changed_.wait_until(lock, deadline, [&] { return slot_ || sender_gone_; })) return Received::TimedOut;
    // The held line is looked at before the end is reported, so the last reply of a worker that
    // has since exited still gets through.
    if (!slot_) return Received::Closed;
    line = std::move(*slot_);
    slot_.reset();
    changed_.notify_all();
    return Received::Line;
  }

  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    changed_.notify_all();
  }

  // Frees a reader blocked in send, which then returns false, and drops the line nobody will take.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    slot_.reset();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> slot_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr const char* kInvalid = "Invalid local OCR response: ";
constexpr const char* kNoVariant = "data did not match any variant of untagged enum WorkerResponse";

// Lines of the worker's standard output until it ends, a read fails, a line
// is not UTF-8 or outgrows the limit, or nobody waits for lines any more.
void ocr_reply_reader(UniqueFd output, std::shared_ptr<ReplyChannel> replies) {
  std::string buffer(kReadBuffer, '\0');
  std::string pending;  // bytes read past the last line
  std::string line;
  for (bool reading = true; reading;) {
    // One read may bring several lines, so those already buffered are sent before the pipe is read
    // again.
    std::size_t end = pending.find('\n');
    // `end` is the position of the newline, so a line may have at most kMaxReplyLine bytes with
    // its newline counted.
    if (end != std::string::npos && end < kMaxReplyLine) {
      line.assign(pending, 0, end + 1);
      pending.erase(0, end + 1);
      if (!valid_utf8(line) || !replies->send(std::move(line))) break;
      continue;
    }
    // No newline lies within the limit. Once that many bytes are held, the line is too long
    // whatever follows, so reading stops before `pending` grows further.
    if (pending.size() >= kMaxReplyLine) break;
    long got = sys::read_pipe(output.get(), buffer.data(), buffer.size());
    if (got <= 0)
      reading = false;
    else
      pending.append(buffer, 0, static_cast<std::size_t>(got));
  }
  // Each way out of the loop leads here, so a waiting receive returns Closed instead of sitting
  // out its deadline.
  replies->close_sender();
}

// The parser's own account of a syntax error.
struct SyntaxFault : nlohmann::json_sax<nlohmann::json> {
  std::string message;
  // The value handlers discard what they get and return true, so parsing continues up to the
  // fault, whose text parse_error keeps.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    message = error.what();
    return false;
  }
};

std::string syntax_fault(std::string_view line) {
  SyntaxFault fault;
  nlohmann::json::sax_parse(line, &fault);
  // If this second parse finds nothing to object to, the fixed text is used.
  return fault.message.empty() ? "not JSON" : fault.message;
}

}  // namespace

std::string request_line(const OcrRequest& request) {
  nlohmann::ordered_json line;
  line["clusterId"] = request.cluster_id;
  line["engine"] = request.engine;
  line["imageBase64"] = request.image_base64;
  if (request.mode) line["mode"] = *request.mode;
  // The compact form stays on one line, because JSON escapes line breaks inside strings; the added
  // newline ends the request. With `replace`, invalid UTF-8 becomes U+FFFD where dump would
  // otherwise throw.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Tells two shapes apart. A string `error` wins whatever else is present; otherwise `clusterId`
// and `text` must be strings, and `latex` may be absent, null or a string. Other members are
// ignored.
Result<WorkerResponse> parse_worker_response(std::string_view line) {
  BoundedJson parsed = parse_bounded_json(line);
  if (parsed.fault == BoundedJson::Fault::TooDeep) {
    return make_error(std::string(kInvalid) + "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  if (parsed.fault == BoundedJson::Fault::Syntax) return make_error(kInvalid + syntax_fault(line));
  const nlohmann::json& value = parsed.value;
  if (!value.is_object()) return make_error(std::string(kInvalid) + kNoVariant);
  std::set<std::string, std::less<>> repeated;
  for (const RepeatedMember& member : parsed.repeated) {
    // An empty path stands for the outermost object. Repeats deeper down do not affect the members
    // read here.
    if (member.path.empty()) repeated.insert(member.key);
  }
  auto string_member = [&](const char* key) -> const nlohmann::json* {
    auto found = value.find(key);
    // A repeated key counts as unusable: `{"clusterId":"a","text":"b","text":"c"}` is refused
    // instead of one text being picked.
    if (found == value.end() || !found->is_string() || repeated.count(key) != 0) return nullptr;
    return &*found;
  };
  if (const nlohmann::json* error = string_member("error"))
    return WorkerResponse(WorkerError{error->get<std::string>()});
  const nlohmann::json* cluster = string_member("clusterId");
  const nlohmann::json* text = string_member("text");
  auto latex = value.find("latex");
  bool latex_fits = latex == value.end() || latex->is_null() || (latex->is_string() && repeated.count("latex") == 0);
  if (cluster == nullptr || text == nullptr || !latex_fits) return make_error(std::string(kInvalid) + kNoVariant);
  OcrResponse response{cluster->get<std::string>(), text->get<std::string>(), std::nullopt};
  if (latex != value.end() && latex->is_string()) response.latex = latex->get<std::string>();
  return WorkerResponse(std::move(response));
}

OcrWorker::OcrWorker(int pid, UniqueFd input, std::shared_ptr<ReplyChannel> replies)
    : pid_(pid), input_(std::move(input)), replies_(std::move(replies)) {}

// The process is killed first, which ends its side of the pipes; closing the receiver then frees a
// reader stuck in send. The thread is not joined, and its share of the channel keeps that alive
// until it is done.
OcrWorker::~OcrWorker() {
  sys::kill_and_reap(pid_);
  input_.reset();
  // The reader ends at its pipe's end or at its next line, which nobody takes.
  replies_->close_receiver();
}

Result<WorkerResponse> OcrWorker::round_trip(const OcrRequest& request, std::chrono::milliseconds limit) {
  // One deadline for writing and answering: a worker that stops reading
  // must not hold the request (and the lock above it) for good.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A write that failed or timed out may have left half a line in the pipe, so the worker cannot
  // serve another request; run_ocr_request drops it on any error from here.
  sys::WriteResult wrote = sys::write_all_before(input_.get(), request_line(request), deadline);
  if (wrote.outcome == sys::WriteOutcome::Failed) return make_error(wrote.error);
  if (wrote.outcome == sys::WriteOutcome::TimedOut) return make_error(kTimedOut);
  std::string line;
  switch (replies_->receive(deadline, line)) {
    case ReplyChannel::Received::Closed:
      return make_error(kExited);
    case ReplyChannel::Received::TimedOut:
      return make_error(kTimedOut);
    case ReplyChannel::Received::Line:
      break;
  }
  return parse_worker_response(line);
}

// The order is the priority: the executable's folder comes before the data folder. An empty
// directory is skipped, as it would give the relative path `sidecar`, which depends on the working
// directory.
std::vector<fs::path> worker_folders(const fs::path& executable_dir, const fs::path& local_data_dir) {
  std::vector<fs::path> folders;
  if (!executable_dir.empty()) folders.push_back(executable_dir / "sidecar");
  if (!local_data_dir.empty()) folders.push_back(local_data_dir / "sidecar");
  return folders;
}

namespace {

bool regular_file(const fs::path& path) {
  // With an error code, a path that is missing or cannot be examined counts as no file instead of
  // throwing.
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

struct Program {
  std::string path;
  std::vector<std::string> argv;
};

// Two passes over the folders: an executable in any of them beats a script in an earlier one.
Result<Program> find_worker(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    fs::path executable = folder / kWorkerExecutable;
    if (regular_file(executable)) return Program{executable.string(), {executable.string()}};
  }
  for (const fs::path& folder : folders) {
    fs::path script = folder / kWorkerScript;
    if (!regular_file(script)) continue;
    std::optional<std::string> python = env(kPythonEnv);
    // Only an absolute path is taken from the environment; an unset, empty or relative one falls
    // back to searching PATH.
    if (!python || !python->starts_with("/")) {
      python = sys::find_on_path("python3", env("PATH").value_or(""));
      if (!python) return make_error("Local OCR worker unavailable: python3 was not found on PATH");
    }
    // `-u` turns off Python's output buffering; otherwise a reply could sit in the worker while
    // round_trip waits for it.
    return Program{*python, {"python3", "-u", script.string()}};
  }
  return make_error(kUnavailable);
}

}  // namespace

Result<std::unique_ptr<OcrWorker>> start_ocr_worker(const std::vector<fs::path>& folders) {
  auto program = find_worker(folders);
  if (!program) return std::move(program).take_error();
  std::vector<std::pair<std::string, std::string>> extra;
  // A value already set wins, even an empty one. Otherwise the first folder with a `models`
  // directory supplies it, and with none the worker starts without the variable.
  if (!env(kModelDirEnv)) {
    for (const fs::path& folder : folders) {
      std::error_code ignored;
      if (fs::is_directory(folder / "models", ignored)) {
        extra.emplace_back(kModelDirEnv, (folder / "models").string());
        break;
      }
    }
  }
  // Has to happen before the first write: writing to a worker that has exited must return an
  // error, not end this process with a signal.
  sys::ignore_sigpipe();
  auto child = sys::spawn_piped(program->path, program->argv, extra);
  if (!child) return make_error("Local OCR worker unavailable: " + child.error());
  auto replies = std::make_shared<ReplyChannel>();
  // The thread owns the output pipe and a share of the channel but nothing of the OcrWorker, so it
  // may outlive it.
  std::thread(ocr_reply_reader, std::move(child->output), replies).detach();
  return std::make_unique<OcrWorker>(child->pid, std::move(child->input), std::move(replies));
}

}  // namespace velto::ocr_sidecar
