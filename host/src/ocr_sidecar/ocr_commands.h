// run_local_ocr_cluster. This build carries no OCR worker: the command
// decodes its arguments, then answers that local OCR is not available.
#pragma once

#include "lib/command_registry.h"

namespace velto::ocr_sidecar {

void register_local_ocr_commands(lib::CommandRegistry& commands);

}  // namespace velto::ocr_sidecar
