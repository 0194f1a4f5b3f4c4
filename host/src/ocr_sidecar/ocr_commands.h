// run_local_ocr_cluster: one handwriting image recognised by the local OCR
// worker, on the blocking pool, one request at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "common/result.h"
#include "desktop/command_args.h"
#include "lib/command_registry.h"
#include "ocr_sidecar/ocr_state.h"

namespace velto::ocr_sidecar {

inline constexpr std::size_t kMaxClusterIdBytes = 256;
inline constexpr std::size_t kMaxImageBytes = 8 * 1024 * 1024;

// The argument `request`, checked: its members, then the id, then the image size.
[[nodiscard]] Result<OcrRequest> decode_ocr_request(const desktop::CommandArgs& args);

using RoundTrip = std::function<Result<WorkerResponse>(OcrWorker&, const OcrRequest&, std::chrono::milliseconds limit)>;

// The blocking body: starts the worker when none runs, asks it, and throws it
// away after any protocol failure (or when `round_trip` throws) so that the
// next request starts a fresh one.
[[nodiscard]] Result<OcrResponse> run_ocr_request(LocalOcr& ocr, const std::vector<std::filesystem::path>& folders,
                                                  const OcrRequest& request, const RoundTrip& round_trip = {});

void register_local_ocr_commands(lib::CommandRegistry& commands);

}  // namespace velto::ocr_sidecar
