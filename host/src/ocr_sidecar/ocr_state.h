// The shared state of the local OCR worker, registered second at start-up.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "desktop/app.h"
#include "ocr_sidecar/ocr_worker.h"

namespace velto::ocr_sidecar {

// The one worker process, started by the first request; the lock admits one
// request at a time to it.
struct LocalOcr {
  std::mutex mutex;
  std::unique_ptr<OcrWorker> worker;
  std::chrono::milliseconds reply_limit = kReplyLimit;
};

// Registers LocalOcr with no worker running.
void register_local_ocr_state(desktop::AppBuilder& builder);

}  // namespace velto::ocr_sidecar
