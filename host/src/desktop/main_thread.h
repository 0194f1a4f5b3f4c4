// GTK and WebKit are single-threaded: work from other threads reaches them
// only through closures posted to the main loop.
#pragma once

#include <functional>

namespace velto::desktop {

// Runs `task` on the main loop (at once when already on the main thread).
void run_on_main(std::function<void()> task);

// Queues `task` for a later turn of the main loop, even from the main thread.
void post_to_main(std::function<void()> task);

bool on_main_thread();

}  // namespace velto::desktop
