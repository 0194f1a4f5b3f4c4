#include "lib/startup.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "config/app_config.h"
#include "desktop/single_instance.h"
#include "lib/host_modules.h"
#include "lib/links.h"
#include "lib/second_instance.h"
#include "lib/window_policy.h"
#include "sys/process.h"
#include "sys/program_file.h"
#include "sys/startup_lock.h"

namespace velto::lib {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr std::chrono::seconds kPredecessorWait{10};

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // The kernel drops a held start-up lock with the process.
  std::exit(101);
}

struct ContextJob {
  std::optional<Result<config::AppContext>> result;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result.emplace(config::assemble_context(config::embedded_assets()));
  } catch (const std::exception& error) {
    job->result.emplace(make_error(error.what()));
  }
  return nullptr;
}

// Assembles the context on its own thread with an 8 MiB stack.
config::AppContext assemble_on_context_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  ContextJob job;
  pthread_t thread;
  if (status == 0) status = pthread_create(&thread, &attributes, &build_context, &job);
  pthread_attr_destroy(&attributes);
  if (status != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(status));
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    fatal("the generated application context failed during creation" +
          (job.result ? ": " + job.result->error() : std::string()));
  }
  return std::move(*job.result).value();
}

}  // namespace

void run(std::vector<std::string> args, const StartupHooks& hooks) {
  // Answered before anything else, the start-up lock included: the updater
  // asks a downloaded program its version while this one runs.
  if (args.size() == 2 && args[1] == "--version") {
    std::printf("%s\n", std::string(config::kVersion).c_str());
    std::exit(0);
  }
  sys::ignore_sigpipe();
  // After a restart, the process that restarted us gives up the single instance as it exits.
  sys::wait_for_predecessor(kPredecessorWait);
  config::AppContext context = assemble_on_context_thread();

  std::string lock_name = context.config.identifier + "-startup";
  auto lock = sys::StartupLock::acquire(sys::startup_lock_path(lock_name));
  if (!lock) fatal("could not serialize Velto startup: " + lock.error());
  if (hooks.after_lock) hooks.after_lock();

  desktop::AppBuilder builder;
  builder.args(args);
  builder.plugin(desktop::single_instance_plugin(args, &on_second_instance, &essential_launch_argument));
  Result<void> assembled = assemble_builder(builder, args, hooks.more_commands);
  if (!assembled) fatal(assembled.error());
  // A program that an update started tells its predecessor once its page is up.
  builder.on_page_load([](desktop::App&, desktop::Window& window) {
    if (window.label() == kMainWindow) sys::signal_ready_to_predecessor();
  });
  if (hooks.extend) hooks.extend(builder);

  auto app = builder.build(std::move(context));
  if (!app) fatal("error starting Velto: " + app.error());

  lock->release();

  int code = app.value()->run();
  app.value().reset();
  std::exit(code);
}

}  // namespace velto::lib
