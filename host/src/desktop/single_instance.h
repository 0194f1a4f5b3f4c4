// One instance per user session: the first launch listens on a Unix domain
// socket in the runtime folder; a later launch sends it its arguments and
// working directory as JSON, waits for the instance's one-byte receipt and
// exits 0.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app.h"

namespace velto::desktop {

// Called on the main thread of the running instance, once per later launch.
using SecondInstanceCallback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// Whether an argument must reach the running instance even when not all of
// a launch's arguments fit into one hand-over (a deep link, say).
using EssentialArgument = std::function<bool(const std::string& arg)>;

// The largest hand-over a running instance reads.
inline constexpr std::size_t kMaxHandOverBytes = 1024 * 1024;

struct HandOverMessage {
  std::string text;          // JSON {"args": [...], "cwd": "..."}, at most kMaxHandOverBytes
  std::size_t left_out = 0;  // arguments that did not fit
};

// The hand-over of `args` (program first): the program path and the
// essential arguments always, the others in their order while they fit,
// all in their original order. An argument that is not valid UTF-8 goes as
// null (JSON cannot carry it unchanged). Nothing when even the essential
// ones do not fit.
std::optional<HandOverMessage> hand_over_message(const std::vector<std::string>& args, const std::string& cwd,
                                                 const EssentialArgument& essential);

// A later launch hands over to the instance and exits 0; a launch whose
// hand-over the instance refuses, or that cannot reach it, fails with a
// message. Only a socket nobody listens on is taken over as stale.
std::unique_ptr<Plugin> single_instance_plugin(std::vector<std::string> args, SecondInstanceCallback callback,
                                               EssentialArgument essential = {});

}  // namespace velto::desktop
