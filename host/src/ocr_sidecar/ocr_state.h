// The shared state of the local OCR worker, registered second at start-up.
#pragma once

#include <mutex>

#include "desktop/app.h"

namespace velto::ocr_sidecar {

// The OCR worker process; none runs until the first request.
struct LocalOcr {
  std::mutex mutex;
};

// Registers LocalOcr with no worker running.
void register_local_ocr_state(desktop::AppBuilder& builder);

}  // namespace velto::ocr_sidecar
