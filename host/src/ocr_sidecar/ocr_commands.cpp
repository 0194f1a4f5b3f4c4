#include "ocr_sidecar/ocr_commands.h"

namespace velto::ocr_sidecar {

void register_local_ocr_commands(lib::CommandRegistry& commands) {
  commands.add(
      "run_local_ocr_cluster", lib::CommandMode::Task,
      lib::unavailable_command("Local OCR is not available in this build of Velto", [](const desktop::CommandArgs& a) {
        return desktop::first_error(a.object("request"));
      }));
}

}  // namespace velto::ocr_sidecar
