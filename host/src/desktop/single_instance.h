// One instance per user session: the first launch listens on a Unix domain
// socket in the runtime folder; a later launch sends it its arguments and
// working directory as JSON and exits 0.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app.h"

namespace velto::desktop {

// Called on the main thread of the running instance, once per later launch.
using SecondInstanceCallback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

std::unique_ptr<Plugin> single_instance_plugin(std::vector<std::string> args, SecondInstanceCallback callback);

}  // namespace velto::desktop
