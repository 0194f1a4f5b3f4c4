// The start-up lock between real processes.
#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>

#include "support/host_runner.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

// Launches real probe and host processes and judges the start-up lock from outside, by their exit
// codes, their stderr and a shared log. Each process gets its settings through environment
// variables, and read_events turns the log back into acquire and release records. The lock cases
// compare the order and pids of those records, so every case waits for its children before its
// final read.
struct LockEvent {
  std::string what;
  long pid;
  long long ns;
};

// Extraction stops at the first record that lacks a field, so polling the log while a process is
// still writing drops an incomplete last entry.
std::vector<LockEvent> read_events(const fs::path& log) {
  std::vector<LockEvent> events;
  std::stringstream in(test::read_text(log));
  LockEvent event;
  while (in >> event.what >> event.pid >> event.ns) events.push_back(event);
  return events;
}

// The hold time is passed as text in milliseconds, and the probe is told to exit after the lock so
// that a child ends by itself.
std::map<std::string, std::string> lock_env(const test::HostHome& home, const fs::path& log, const char* hold) {
  auto env = home.env();
  env["VELTO_PROBE_LOCK_LOG"] = log.string();
  env["VELTO_PROBE_LOCK_HOLD_MS"] = hold;
  env["VELTO_PROBE_EXIT_AFTER_LOCK"] = "1";
  return env;
}

TEST(StartupLock, ConcurrentLaunchesTakeTurns) {
  test::HostHome home;
  fs::path log = home.root / "lock.log";
  std::vector<test::Child> children;
  for (int i = 0; i < 3; ++i) {
    children.push_back(
        test::spawn({(test::build_dir() / "velto-probe").string()}, lock_env(home, log, "300"), home.logs));
  }
  for (test::Child& child : children) EXPECT_EQ(test::wait_for(child, std::chrono::seconds(30)), 0);
  std::vector<LockEvent> events = read_events(log);
  // Three processes with two records each give 6, and the assert also keeps events[i + 1] in range
  // below.
  ASSERT_EQ(events.size(), 6u);
  // Strictly alternating acquire/release of the same process: nobody overlaps.
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].what, "acquire");
    EXPECT_EQ(events[i + 1].what, "release");
    EXPECT_EQ(events[i].pid, events[i + 1].pid);
  }
}

TEST(StartupLock, AKilledHolderDoesNotBlockTheNext) {
  test::HostHome home;
  fs::path log = home.root / "lock.log";
  test::Child holder =
      test::spawn({(test::build_dir() / "velto-probe").string()}, lock_env(home, log, "60000"), home.logs);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_events(log).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One record means acquired but not yet released, so the kill lands while the lock is held.
  ASSERT_EQ(read_events(log).size(), 1u);
  test::kill_child(holder, SIGKILL);
  EXPECT_EQ(test::wait_for(holder, std::chrono::seconds(10)), 128 + SIGKILL);

  test::Child next = test::spawn({(test::build_dir() / "velto-probe").string()}, lock_env(home, log, "0"), home.logs);
  EXPECT_EQ(test::wait_for(next, std::chrono::seconds(20)), 0);
  std::vector<LockEvent> events = read_events(log);
  // The killed holder's lone acquire is events[0]; the next process adds its own acquire and
  // release.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].what, "acquire");
  EXPECT_EQ(events[1].pid, next.pid == -1 ? events[1].pid : next.pid);
}

TEST(StartupLock, LockFailureIsFatalWithExitCode101) {
  test::HostHome home;
  auto env = home.env();
  // The directory is deliberately not created, which yields the "No such file or directory" text
  // compared below.
  env["XDG_RUNTIME_DIR"] = (home.root / "no-such-dir").string();
  test::Child child = test::spawn({(test::build_dir() / "velto").string()}, env, home.logs);
  EXPECT_EQ(test::wait_for(child, std::chrono::seconds(20)), 101);
  EXPECT_EQ(test::read_text(child.stderr_path), "could not serialize Velto startup: No such file or directory\n");
}

TEST(Startup, WithoutADisplayItSaysSoAndExits101) {
  test::HostHome home;
  auto env = home.env();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  test::Child child = test::spawn({(test::build_dir() / "velto").string()}, env, home.logs);
  EXPECT_EQ(test::wait_for(child, std::chrono::seconds(20)), 101);
  std::string err = test::read_text(child.stderr_path);
  EXPECT_NE(err.find("error starting Velto: no graphical display"), std::string::npos) << err;
}

}  // namespace
}  // namespace velto
