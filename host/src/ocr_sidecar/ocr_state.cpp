/*
 * Puts a single LocalOcr into the app's state before any request.
 */
#include "ocr_sidecar/ocr_state.h"

#include <memory>

namespace velto::ocr_sidecar {

void register_local_ocr_state(desktop::AppBuilder& builder) { builder.manage(std::make_shared<LocalOcr>()); }

}  // namespace velto::ocr_sidecar
