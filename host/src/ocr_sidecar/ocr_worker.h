// The local OCR worker: a program beside the host (a packaged executable, or
// python3 running "ocr_worker.py") that answers one JSON line on its
// standard output for each JSON line on its standard input.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace velto::ocr_sidecar {

inline constexpr const char* kWorkerExecutable = "velto-ocr-worker";
inline constexpr const char* kWorkerScript = "ocr_worker.py";
inline constexpr const char* kPythonEnv = "VELTO_OCR_PYTHON";
inline constexpr const char* kModelDirEnv = "VELTO_OCR_MODEL_DIR";
inline constexpr std::size_t kMaxReplyLine = 1024 * 1024;  // line feed included
inline constexpr std::chrono::milliseconds kReplyLimit = std::chrono::seconds(90);

inline constexpr const char* kUnavailable = "Local OCR worker is unavailable";
inline constexpr const char* kExited = "Local OCR worker exited";
inline constexpr const char* kTimedOut = "Local OCR worker timed out";

struct OcrRequest {
  std::string cluster_id;
  std::string engine;  // "rapidocr" or "pix2text"
  std::string image_base64;
  std::optional<std::string> mode;  // "auto", "formula" or "text"
};

struct OcrResponse {
  std::string cluster_id;
  std::string text;
  std::optional<std::string> latex;
};

// The worker's own failure; it stays running.
struct WorkerError {
  std::string error;
};

using WorkerResponse = std::variant<WorkerError, OcrResponse>;

// The request as the worker reads it: compact JSON, members in order, a line feed.
std::string request_line(const OcrRequest& request);

// One reply line: the error form first, then the result form; an object that
// repeats a member of a form does not fit that form.
[[nodiscard]] Result<WorkerResponse> parse_worker_response(std::string_view line);

class ReplyChannel;

// A running worker and the reader thread that collects its reply lines.
class OcrWorker {
 public:
  OcrWorker(int pid, UniqueFd input, std::shared_ptr<ReplyChannel> replies);
  ~OcrWorker();  // stops it
  OcrWorker(const OcrWorker&) = delete;
  OcrWorker& operator=(const OcrWorker&) = delete;

  int pid() const { return pid_; }

  // Writes the request and waits for one reply line; `limit` covers both.
  [[nodiscard]] Result<WorkerResponse> round_trip(const OcrRequest& request, std::chrono::milliseconds limit);

 private:
  int pid_;
  UniqueFd input_;
  std::shared_ptr<ReplyChannel> replies_;
};

// The folders searched for the worker, in order: the executable's own
// folder's "sidecar", then the local data folder's.
std::vector<std::filesystem::path> worker_folders(const std::filesystem::path& executable_dir,
                                                  const std::filesystem::path& local_data_dir);

// Finds the worker in `folders` and starts it.
[[nodiscard]] Result<std::unique_ptr<OcrWorker>> start_ocr_worker(const std::vector<std::filesystem::path>& folders);

}  // namespace velto::ocr_sidecar
