#include "updater/updater_commands.h"

namespace velto::updater {

void register_updater_commands(lib::CommandRegistry& commands) {
  auto decode = [](const desktop::CommandArgs& a) { return desktop::first_error(a.optional_string("endpoint")); };
  const std::string unavailable = "Updates are not available in this build of Velto";
  commands.add("check_for_update", lib::CommandMode::Task, lib::unavailable_command(unavailable, decode));
  commands.add("install_update", lib::CommandMode::Task, lib::unavailable_command(unavailable, decode));
}

}  // namespace velto::updater
