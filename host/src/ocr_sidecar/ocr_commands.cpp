/*
 * Takes a `run_local_ocr_cluster` call from its arguments to a JSON answer. The arguments are
 * decoded and checked first; starting the worker and waiting for its reply then move to a blocking
 * task, which answers through the responder it was given. LocalOcr's mutex is held for the whole
 * exchange, so concurrent requests queue for one worker process. A worker whose protocol state is
 * in doubt is dropped, and the next request starts another.
 */
#include "ocr_sidecar/ocr_commands.h"

#include <memory>

#include "lib/host_state.h"
#include "sys/process.h"

namespace velto::ocr_sidecar {
namespace {

using desktop::App;
using desktop::CommandArgs;
using desktop::Invocation;

Result<std::string> variant(const CommandArgs& args, std::string_view key, std::initializer_list<const char*> names,
                            const std::string& expected) {
  auto value = args.string(key);
  if (!value) return value;
  for (const char* name : names) {
    if (value.value() == name) return value;
  }
  return args.invalid(key, "unknown variant `" + value.value() + "`, expected " + expected);
}

nlohmann::ordered_json response_json(const OcrResponse& response) {
  nlohmann::ordered_json json;
  json["clusterId"] = response.cluster_id;
  json["text"] = response.text;
  // The key is written either way, as null when the worker gave no LaTeX.
  json["latex"] = response.latex ? nlohmann::ordered_json(*response.latex) : nlohmann::ordered_json(nullptr);
  return json;
}

void run_local_ocr_cluster(App& app, Invocation& invocation) {
  auto request = decode_ocr_request(CommandArgs(invocation));
  if (reject_failed(request, invocation)) return;
  // The task keeps this raw pointer, so the LocalOcr in the app's state must outlive it.
  LocalOcr* ocr = &app.state<LocalOcr>();
  auto folders = worker_folders(std::filesystem::path(sys::self_executable()).parent_path(), app.data_dir());
  // Moved out because the answer comes after this function has returned; from here on `invocation`
  // can no longer reply.
  auto responder = std::make_shared<desktop::Responder>(std::move(invocation.responder));
  app.state<lib::AsyncRuntime>().spawn_blocking(
      [responder, ocr, folders = std::move(folders), request = std::move(request).value()] {
        // run_ocr_request passes on what a round trip throws. Caught here, it becomes a rejection,
        // so the caller still gets an answer.
        try {
          auto response = run_ocr_request(*ocr, folders, request);
          if (!response) {
            responder->reject(response.error());
            return;
          }
          responder->resolve(response_json(response.value()));
        } catch (const std::exception& error) {
          responder->reject(std::string("Local OCR task failed: ") + error.what());
        }
      });
}

}  // namespace

Result<OcrRequest> decode_ocr_request(const CommandArgs& args) {
  auto request = args.object("request");
  if (!request) return std::move(request).take_error();
  const CommandArgs& r = request.value();
  auto cluster_id = r.string("clusterId");
  if (!cluster_id) return std::move(cluster_id).take_error();
  auto engine = variant(r, "engine", {"rapidocr", "pix2text"}, "`rapidocr` or `pix2text`");
  if (!engine) return std::move(engine).take_error();
  auto image = r.string("imageBase64");
  if (!image) return std::move(image).take_error();
  std::optional<std::string> mode;
  // A missing mode and an explicit null mean the same: `mode` stays empty and request_line leaves
  // it out.
  if (r.contains("mode") && !r.value("mode").value()->is_null()) {
    auto named = variant(r, "mode", {"auto", "formula", "text"}, "one of `auto`, `formula`, `text`");
    if (!named) return std::move(named).take_error();
    mode = std::move(named).value();
  }
  if (cluster_id->empty() || cluster_id->size() > kMaxClusterIdBytes) return make_error("Invalid OCR cluster ID");
  // The limit applies to the base64 text: 8 MiB of it hold about 6 MiB of image.
  if (image->empty() || image->size() > kMaxImageBytes) return make_error("Invalid OCR image size");
  return OcrRequest{std::move(cluster_id).value(), std::move(engine).value(), std::move(image).value(),
                    std::move(mode)};
}

Result<OcrResponse> run_ocr_request(LocalOcr& ocr, const std::vector<std::filesystem::path>& folders,
                                    const OcrRequest& request, const RoundTrip& round_trip) {
  std::lock_guard lock(ocr.mutex);
  // A failed start leaves `worker` empty, so the next request tries again.
  if (!ocr.worker) {
    auto started = start_ocr_worker(folders);
    if (!started) return std::move(started).take_error();
    ocr.worker = std::move(started).value();
  }
  Result<WorkerResponse> reply = make_error("");
  try {
    reply = round_trip ? round_trip(*ocr.worker, request, ocr.reply_limit)
                       : ocr.worker->round_trip(request, ocr.reply_limit);
  } catch (...) {
    // Where the protocol stands is unknown: the next request gets a fresh worker.
    ocr.worker.reset();
    throw;
  }
  if (!reply) {
    ocr.worker.reset();
    return std::move(reply).take_error();
  }
  // An error reported by the worker is a complete reply in good order, so the worker stays for the
  // next request.
  if (auto* error = std::get_if<WorkerError>(&reply.value())) return make_error(error->error);
  OcrResponse& response = std::get<OcrResponse>(reply.value());
  // An answer for another cluster means that requests and replies are out of step, which would
  // spoil later ones too.
  if (response.cluster_id != request.cluster_id) {
    ocr.worker.reset();
    return make_error("Mismatched OCR response");
  }
  return std::move(response);
}

void register_local_ocr_commands(lib::CommandRegistry& commands) {
  commands.add("run_local_ocr_cluster", lib::CommandMode::Task, run_local_ocr_cluster);
}

}  // namespace velto::ocr_sidecar
