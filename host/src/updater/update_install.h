// Installing a signed release over the running program: find the release
// again, stream it into a private folder beside the program, check its
// signature, hash and version, swap it in and hand over to it. Progress goes
// to every window as "velto://updater-progress".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/invocation.h"
#include "updater/update_rules.h"

namespace velto::updater {

inline constexpr const char* kProgressEvent = "velto://updater-progress";
inline constexpr std::uint64_t kMaxInstallerBytes = 256ull * 1024 * 1024;

enum class Phase { Downloading, Installing, Restarting };

// The counters of one installation; `lock` is held while an event leaves, so
// events go out in counter order.
struct DownloadProgressState {
  std::mutex lock;
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
};

// {phase, downloaded, total, percent}
nlohmann::ordered_json progress_payload(Phase phase, std::uint64_t downloaded, std::optional<std::uint64_t> total);

// Whether a chunk's counters go out as a "downloading" event: the first, then
// each change of the percent, or (without a size) each further MiB. An event
// per network chunk (thousands for one program) floods the page, and it then
// saves too late for the hand-over.
bool download_progress_due(std::optional<std::uint64_t> last_sent, std::uint64_t downloaded,
                           std::optional<std::uint64_t> total);

// The updater's shared state: where releases may come from, and whether an
// installation runs (two would race on the program file).
struct UpdaterState {
  explicit UpdaterState(ReleaseSources sources) : sources(std::move(sources)) {}
  const ReleaseSources sources;
  std::atomic<bool> installing{false};
  // The call of a finished hand-over: kept unanswered while the process ends,
  // so the page does not take it for a failure and reopen its database.
  std::shared_ptr<desktop::Responder> ending;
};

// The command body, run on an async-runtime worker. Answers "up-to-date" or
// a failure; after a successful hand-over the process exits 0 unanswered.
void install_update(desktop::App& app, UpdaterState& state, std::optional<std::string> endpoint,
                    std::shared_ptr<desktop::Responder> responder);

}  // namespace velto::updater
