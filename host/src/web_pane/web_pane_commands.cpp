#include "web_pane/web_pane_commands.h"

namespace velto::web_pane {
namespace {

using desktop::CommandArgs;
using desktop::first_error;

Result<void> decode_pane(const CommandArgs& args) { return first_error(args.string("paneId")); }

}  // namespace

void register_web_pane_commands(lib::CommandRegistry& commands) {
  const std::string unavailable = "Web panes are not available in this build of Velto";
  auto add = [&](const char* name, std::function<Result<void>(const CommandArgs&)> decode) {
    commands.add(name, lib::CommandMode::Task, lib::unavailable_command(unavailable, std::move(decode)));
  };
  add("web_pane_open", [](const CommandArgs& a) {
    return first_error(a.string("paneId"), a.string("url"), a.object("bounds"), a.value("onNavigation"));
  });
  add("web_pane_navigate", [](const CommandArgs& a) {
    return first_error(a.string("paneId"), a.optional_string("url"), a.optional_string("action"));
  });
  add("web_pane_set_bounds", [](const CommandArgs& a) { return first_error(a.string("paneId"), a.object("bounds")); });
  add("web_pane_close", decode_pane);
  add("web_pane_open_external", decode_pane);
  add("web_pane_get_anchor", decode_pane);
  add("web_pane_seek_anchor", [](const CommandArgs& a) { return first_error(a.string("paneId"), a.object("anchor")); });
  add("web_pane_capture_region",
      [](const CommandArgs& a) { return first_error(a.string("paneId"), a.object("region")); });
}

}  // namespace velto::web_pane
