/*
 * Replaces the running program with a signed release, stopping at the first failed step and
 * rejecting the page's call with its message. install_update claims the installing flag, settles
 * the offer, then passes the file from download to check_program to hand_over. That order matters:
 * check_program executes the file, and hand_over puts it in the program's place. One
 * DownloadProgressState travels through these steps, so later phases still report the download's
 * counters. Window and facility work is posted to the main thread while the worker waits, and a
 * failed hand-over puts the old program and its windows back.
 */
#include "updater/update_install.h"

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "common/log.h"
#include "common/unicode_text.h"
#include "sys/process.h"
#include "sys/program_file.h"
#include "updater/https_fetch.h"
#include "updater/minisign.h"
#include "updater/release_version.h"
#include "updater/update_check.h"

namespace velto::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kStallLimit{10};
constexpr std::chrono::seconds kVersionLimit{10};
constexpr std::chrono::seconds kPageFlushLimit{10};
constexpr std::chrono::seconds kSuccessorLimit{60};
constexpr const char* kInstallFailed = "无法安装签名更新：";
constexpr const char* kNoKeyMessage = "当前构建未配置更新签名公钥，无法安装更新。";
// Each application page flushes its edits and closes its database before
// another process opens them.
constexpr const char* kPrepareScript = "return await (window.__veltoPrepareForRestart?.() ?? null);";

// Claims the flag for one scope. exchange(true) reads and sets it in one atomic step, so of two
// simultaneous calls exactly one sees false and holds the guard. The loser must not clear the flag
// on destruction, since it still belongs to the winner; held_ records that difference.
class InstallGuard {
 public:
  explicit InstallGuard(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  ~InstallGuard() {
    if (held_) flag_.store(false);
  }
  bool held() const { return held_; }
  // Afterwards the destructor leaves the flag true, so later install calls in this process are
  // still refused. held() also turns false from here on.
  void keep() { held_ = false; }  // the process ends holding it

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

// Rounds down and caps at 100: 50 of 200 gives 25, and 300 of 200 gives 100 rather than 150. An
// unknown or zero total gives 0, which also avoids dividing by zero.
std::uint64_t download_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  // downloaded * 100 / total without overflow
  const unsigned __int128 share = static_cast<unsigned __int128>(downloaded) * 100 / *total;
  return share > 100 ? 100 : static_cast<std::uint64_t>(share);
}

// The caller must hold progress.lock, because the counters are read here without taking it.
void emit_progress(desktop::App& app, DownloadProgressState& progress, Phase phase) {
  app.emit(kProgressEvent, progress_payload(phase, progress.downloaded, progress.total));
}

// Writes the high four bits first, so the byte 0xAF becomes "af". The digits are lower case, which
// is why check_program lowers the published hash before comparing.
std::string hex(const unsigned char* bytes, unsigned size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct Downloaded {
  fs::path file;
  std::string sha256;
};

// Writes, hashes and counts each chunk as it arrives, so the digest covers the bytes in the order
// they were written and needs no second read of the file. A result is returned only for a 2xx
// answer that is complete, not empty and fully written. Failed attempts leave their partial file
// to the caller's staging cleanup.
Result<Downloaded> download(desktop::App& app, const UpdaterState& state, const UpdateInfo& info,
                            const fs::path& staging, DownloadProgressState& progress) {
  auto url = check_update_endpoint(info.url, state.sources);
  if (!url) return std::move(url).take_error();
  Downloaded out{staging / "velto.new", ""};
  std::ofstream file(out.file, std::ios::binary | std::ios::trunc);
  if (!file) return make_error("cannot write the download");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr);
  long status = 0;
  // The byte count of the last event sent, kept across chunks; empty until the first chunk, which
  // therefore always reports.
  std::optional<std::uint64_t> sent;
  FetchSink sink{
      .on_start =
          [&](long code, std::optional<std::uint64_t> length) {
            status = code;
            // The length of an error page must not become the total that progress is measured
            // against.
            if (code < 200 || code >= 300) return true;
            std::lock_guard lock(progress.lock);
            progress.total = length;
            return true;
          },
      .on_chunk =
          [&](std::string_view chunk) {
            file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            // A failed write returns false before the bytes are hashed or counted, so the counters
            // cover written data only.
            if (!file) return false;
            EVP_DigestUpdate(hash.get(), chunk.data(), chunk.size());
            std::lock_guard lock(progress.lock);
            progress.downloaded += chunk.size();
            if (download_progress_due(sent, progress.downloaded, progress.total)) {
              sent = progress.downloaded;
              emit_progress(app, progress, Phase::Downloading);
            }
            return true;
          },
  };
  FetchOptions options{.accept = "application/octet-stream",
                       .max_bytes = kMaxInstallerBytes,
                       .total_deadline = std::chrono::milliseconds(0),
                       .stall_limit = kStallLimit};
  auto fetched = https_fetch(url.value(), state.sources, options, sink);
  if (!fetched) return std::move(fetched).take_error();
  if (fetched->status < 200 || fetched->status >= 300) {
    return make_error("the download failed with HTTP " + std::to_string(fetched->status));
  }
  // Closing flushes the stream's buffer, so a full disk may show up only here. It also has to
  // happen before check_program opens the file by its path.
  file.close();
  if (!file) return make_error("cannot write the download");
  // Applies when the server announced a length; without one, a short body is left for the
  // signature check to catch.
  if (fetched->length && fetched->received != *fetched->length) {
    return make_error("the download ended after " + std::to_string(fetched->received) + " of " +
                      std::to_string(*fetched->length) + " bytes");
  }
  if (fetched->received == 0) return make_error("the download is empty");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(hash.get(), digest, &size);
  out.sha256 = hex(digest, size);
  return out;
}

// The checks a downloaded program must pass before it replaces ours.
Result<void> check_program(const Downloaded& got, const UpdateInfo& info, const MinisignKey& key,
                           const MinisignSignature& signature) {
  // The signature comes first because a later step runs this file. Moving the version check above
  // it would execute a program whose origin is not yet proven.
  Result<void> signed_ok = verify_minisign_file(key, signature, got.file.string());
  if (!signed_ok) return signed_ok;
  // The published hash is optional and may carry surrounding white space or capitals. When absent,
  // the signature alone vouches for the content.
  if (info.sha256 && lower(std::string(trim_white_space(*info.sha256))) != got.sha256) {
    return make_error("the download's SHA-256 does not match the release");
  }
  std::error_code error;
  // A file created through ofstream has no execute permission, so without this the version run
  // below could not start it.
  fs::permissions(got.file,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  error);
  if (error) return make_error("cannot make the new program executable: " + error.message());
  // Running the program shows that it starts on this machine and tells its real version, so a
  // validly signed but different release offered under this version is refused. Both sides are
  // compared in canonical form, not as raw text.
  auto printed = sys::run_for_output({got.file.string(), "--version"}, kVersionLimit);
  if (!printed) return make_error("the new program does not start: " + printed.error());
  auto version = parse_release_version(*printed);
  if (!version || canonical_version(version.value()) != canonical_version(info.version)) {
    return make_error("the new program is version " + std::string(trim_white_space(*printed)) + ", not " +
                      canonical_version(info.version));
  }
  return {};
}

// Runs `task` on the main thread and waits for it.
template <typename T>
T on_main_and_wait(desktop::App& app, std::function<T(desktop::App&)> task) {
  // A promise can only be moved, so the shared pointer keeps the lambda copyable. It also keeps
  // the promise alive until the task has set its value.
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  app.on_main([task = std::move(task), done](desktop::App& main) { done->set_value(task(main)); });
  // Blocks without a time limit, so this belongs on a worker such as install_update's, with the
  // main thread free to run the task.
  return result.get();
}

// Asks every page to flush and close its database, waiting a bounded time.
void prepare_pages(desktop::App& app) {
  // Shared with the callbacks because they may answer after the wait below has given up; a promise
  // on this stack frame would be gone by then.
  auto pending = std::make_shared<std::promise<void>>();
  std::future<void> all = pending->get_future();
  app.on_main([pending](desktop::App& main) {
    auto labels = main.window_labels();
    // Counts unanswered pages, and the last answer releases the wait. With three labels and one
    // window gone, the count drops to 2 at once and the two scripts bring it to 0. It is a plain
    // integer, so the answers must not arrive concurrently.
    auto left = std::make_shared<std::size_t>(labels.size());
    // With no pages nothing would ever count down, and the worker would sit out the full limit.
    if (labels.empty()) {
      pending->set_value();
      return;
    }
    for (const std::string& label : labels) {
      desktop::Window* window = main.window(label);
      // The result is ignored: a page whose script fails counts as finished, so it cannot hold up
      // the update.
      auto finish = [pending, left](Result<std::string>) {
        if (--*left == 0) pending->set_value();
      };
      if (window == nullptr) {
        finish(make_error("gone"));
        continue;
      }
      window->evaluate_async(kPrepareScript, finish);
    }
  });
  // A timeout is logged and the hand-over continues, so one stuck page costs at most ten seconds.
  if (all.wait_for(kPageFlushLimit) != std::future_status::ready) log::warn("a page did not finish saving in time");
}

void set_windows_visible(desktop::App& app, bool visible) {
  for (const std::string& label : app.window_labels()) {
    desktop::Window* window = app.window(label);
    if (window == nullptr) continue;
    if (visible) {
      window->show();
      window->set_focus();
    } else {
      window->hide();
    }
  }
}

// Swaps the program and hands over to it; on success the process exits.
Result<void> hand_over(desktop::App& app, const fs::path& program, const fs::path& fresh,
                       DownloadProgressState& progress) {
  // Nothing has been hidden or released yet, so a failed swap can return directly. Every later
  // failure has to go through the restore steps at the end.
  Result<void> swapped = sys::swap_in_program(program, fresh);
  if (!swapped) return swapped;
  {
    std::lock_guard lock(progress.lock);
    emit_progress(app, progress, Phase::Restarting);
  }
  // Pages must finish before the successor is spawned below, since it opens the same databases.
  prepare_pages(app);
  // Facilities are released before the successor starts, so that it can claim them while this
  // process is still alive. Both steps run in one main-thread task, with the windows hidden first.
  Result<void> handed = on_main_and_wait<Result<void>>(app, [](desktop::App& main) -> Result<void> {
    set_windows_visible(main, false);
    return main.hand_off_facilities();
  });
  Result<void> started{};
  if (handed) {
    std::vector<std::string> args = app.launch_args();
    if (args.empty()) args.push_back(program.string());
    // The successor keeps the original arguments, but its first one is pointed at the swapped
    // program whatever path this process was launched with.
    args[0] = program.string();
    auto successor = sys::spawn_successor_with_readiness(args);
    if (!successor) {
      started = std::move(successor).take_error();
    } else {
      // Starting is not enough: the old process stays until the successor reports ready, or gives
      // up after 60 seconds and takes the failure path.
      started = sys::wait_until_ready(successor.value(), kSuccessorLimit);
    }
  } else {
    started = handed;
  }
  if (started) {
    std::error_code ignored;
    // The previous program is removed only once the successor is ready. A failed removal is
    // ignored because the update itself has succeeded.
    fs::remove(sys::previous_of(program), ignored);
    app.request_exit(0);
    return {};
  }
  // Also reached when the facilities could not be handed off, so part of the undo may have little
  // to do. Problems while undoing are only logged; the caller gets the original reason.
  Result<void> restored = sys::restore_program(program);
  if (!restored) log::warn(restored.error());
  Result<void> back = on_main_and_wait<Result<void>>(app, [](desktop::App& main) -> Result<void> {
    Result<void> taken = main.take_back_facilities();
    set_windows_visible(main, true);
    return taken;
  });
  if (!back) log::warn("could not take the single instance back: " + back.error());
  return started;
}

}  // namespace

// With a total of 1000 and 250 last sent, 259 bytes are still 25 percent and stay silent, while
// 260 reach 26 and are due. Without a usable total, 65536 last sent makes 1114112 the next due
// count. last_sent must not exceed downloaded, or the unsigned subtraction wraps.
bool download_progress_due(std::optional<std::uint64_t> last_sent, std::uint64_t downloaded,
                           std::optional<std::uint64_t> total) {
  constexpr std::uint64_t kStepWithoutSize = 1024 * 1024;
  if (!last_sent) return true;
  if (total && *total > 0) return download_percent(downloaded, total) != download_percent(*last_sent, total);
  return downloaded - *last_sent >= kStepWithoutSize;
}

nlohmann::ordered_json progress_payload(Phase phase, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  // Later phases report 100 even when the size was never known. The value cannot exceed 100, so
  // the narrowing to eight bits below loses nothing.
  const std::uint64_t percent = phase == Phase::Downloading ? download_percent(downloaded, total) : 100;
  nlohmann::ordered_json payload;
  payload["phase"] =
      phase == Phase::Downloading ? "downloading" : (phase == Phase::Installing ? "installing" : "restarting");
  payload["downloaded"] = downloaded;
  payload["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  payload["percent"] = static_cast<std::uint8_t>(percent);
  return payload;
}

void install_update(desktop::App& app, UpdaterState& state, std::optional<std::string> endpoint,
                    std::shared_ptr<desktop::Responder> responder) {
  // Taken before any other work, so a second call is turned away without a network request. Each
  // early return below releases it again.
  InstallGuard guard(state.installing);
  if (!guard.held()) return responder->reject("已有更新正在安装");
  UpdaterConfig config = read_updater_config(app.context().config.plugins, state.sources);
  auto endpoints = resolve_update_endpoints(config, endpoint, state.sources);
  if (!endpoints) return responder->reject(endpoints.error());
  if (endpoints->empty()) return responder->reject(kNoEndpointMessage);
  if (!config.has_pubkey) return responder->reject(kNoKeyMessage);
  auto key = parse_minisign_key(config.pubkey);
  if (!key) return responder->reject("无法初始化签名更新：" + key.error());
  // The release is looked up anew instead of being taken from the page, so the address, hash and
  // signature used below come from the checked endpoints.
  auto offer = find_release(endpoints.value(), state.sources);
  if (!offer) return responder->reject("无法检查签名更新：" + offer.error());
  if (!offer->update) return responder->resolve("up-to-date");
  const UpdateInfo& info = *offer->update;
  // A manifest from an allowed source may still name an installer elsewhere, so its address passes
  // the same rules. Checking here and parsing the signature next means a bad offer fails before a
  // folder is made.
  if (auto url = check_update_endpoint(info.url, state.sources); !url) return responder->reject(url.error());
  if (!info.signature) return responder->reject(std::string(kInstallFailed) + "the release carries no signature");
  auto signature = parse_minisign_signature(*info.signature);
  if (!signature) return responder->reject(kInstallFailed + signature.error());

  const fs::path program = sys::self_executable();
  if (program.empty()) return responder->reject(std::string(kInstallFailed) + "cannot find the running program");
  auto staging = sys::make_staging_dir(program);
  if (!staging) return responder->reject(kInstallFailed + staging.error());
  // Removes the folder on every way out, success included. It is declared after the guard and so
  // destroyed before it: the folder is cleaned up before another installation can begin.
  struct StagingCleanup {
    fs::path dir;
    ~StagingCleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{staging.value()};

  DownloadProgressState progress;
  auto got = download(app, state, info, staging.value(), progress);
  if (!got) return responder->reject(kInstallFailed + got.error());
  {
    std::lock_guard lock(progress.lock);
    emit_progress(app, progress, Phase::Installing);
  }
  Result<void> checked = check_program(got.value(), info, key.value(), signature.value());
  if (!checked) return responder->reject(kInstallFailed + checked.error());
  Result<void> handed = hand_over(app, program, got->file, progress);
  if (!handed) return responder->reject(kInstallFailed + handed.error());
  guard.keep();  // the process is ending
  state.ending = std::move(responder);
}

}  // namespace velto::updater
