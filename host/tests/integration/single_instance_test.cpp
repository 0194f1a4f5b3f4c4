// Real later launches of the host: hand-over over the instance socket, deep
// links reaching the page, concurrent launches and a dead instance's socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>

#include "support/host_runner.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Waits until `count` deep links arrived, then reports them and the pending link.
std::string collect_links(int links, int callbacks) {
  // Both listeners are in place before the ready mark, so a launch made after the .ready file
  // appears cannot be missed. The loop needs both counts; with 2 and 0 the second condition is
  // false from the start and only the links matter. The lists are returned whole, so a link too
  // many shows up as well. If the script finds no pending link, it gives the page up to 400 times
  // 25 ms, about 10 s, to show that it took it.
  return R"JS(
    const host = window.__VELTO_HOST__;
    const links = [];
    const callbacks = [];
    host.listen("velto://deep-link", (event) => links.push(event.payload));
    host.listen("deep-link://new-url", (event) => callbacks.push(event.payload));
    await host.invoke("probe_mark", { name: "ready" });
    while (links.length < )JS" +
         std::to_string(links) + " || callbacks.length < " + std::to_string(callbacks) + R"JS()
      await new Promise((resolve) => setTimeout(resolve, 20));
    // The library takes a pending link itself once it is ready (and, with no
    // sync server set, reports that it cannot open the room): the link is
    // handed out once, to this script or to the page.
    const taken = await host.invoke("take_pending_deep_link");
    const second = await host.invoke("take_pending_deep_link");
    const pageTook = () =>
      location.pathname.startsWith("/s/") || document.querySelector(".vel-issue-bar") !== null;
    for (let i = 0; taken === null && i < 400 && !pageTook(); i++)
      await new Promise((resolve) => setTimeout(resolve, 25));
    const first = taken ?? (pageTook() ? "page" : null);
    return { links, callbacks, first, second };
  )JS";
}

// exit_code is empty when the launch was still running after 30 s, that is, when it had not handed
// over.
struct Launch {
  std::optional<int> exit_code;
  std::string stderr_text;
};

// A later launch of the application (no probe), waited for.
Launch launch(const test::HostHome& home, std::vector<std::string> args) {
  test::HostOptions options;
  // The application itself and not the default probe, so the hand-over is tested as a user's
  // second start makes it.
  options.binary = "velto";
  options.args = std::move(args);
  test::StartedHost later = test::start_host(home, "", options);
  Launch done;
  done.exit_code = test::wait_for(later.child, 30s);
  if (!done.exit_code) {
    // Killed so that it cannot linger as an instance of its own. The result of the second wait is
    // dropped on purpose: exit_code stays empty and tells the caller that the launch did not end
    // by itself.
    test::kill_child(later.child, SIGKILL);
    test::wait_for(later.child, 10s);
  }
  done.stderr_text = test::read_text(later.child.stderr_path);
  return done;
}

// For callers that compare with 0 alone; an empty optional is unequal to 0, so a launch that hung
// fails that comparison.
std::optional<int> launch_and_wait(const test::HostHome& home, std::vector<std::string> args) {
  return launch(home, std::move(args)).exit_code;
}

TEST(SingleInstance, LaterLaunchHandsOverItsLinkAndExitsZero) {
  test::HostHome home;
  test::StartedHost first = test::start_host(home, collect_links(1, 1));
  // Waiting for the mark makes sure that an instance is there and listening; a launch made sooner
  // might become the instance itself.
  ASSERT_TRUE(test::wait_for_file(first.out.string() + ".ready", 60s)) << test::read_text(first.child.stderr_path);

  // The launches that should bring no link come before the two that do. The page stops collecting
  // at one link and one callback, so anything the earlier ones delivered would already be in its
  // lists.
  EXPECT_EQ(launch_and_wait(home, {}), 0);  // no link: only brings the window forward
  EXPECT_EQ(launch_and_wait(home, {"velto://x/not-a-link"}), 0);
  EXPECT_EQ(launch_and_wait(home, {"velto://s/\xff"}), 0);  // not text: no link, even after the hand-over
  EXPECT_EQ(launch_and_wait(home, {"velto://s/abc"}), 0);
  EXPECT_EQ(launch_and_wait(home, {"velto://auth/callback?code=c1&state=s1"}), 0);

  test::PageRun run = test::finish_host(first, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.result["links"], nlohmann::json::array({"velto://s/abc"}));
  // The payload of this event is a list of URLs, hence a list within the list, while the other
  // event carries a plain string.
  EXPECT_EQ(run.result["callbacks"], nlohmann::json::parse(R"([["velto://auth/callback?code=c1&state=s1"]])"));
  EXPECT_TRUE(run.result["first"] == "velto://s/abc" || run.result["first"] == "page") << run.result.dump();
  // Whoever took the pending link, page or script, it must not be handed out a second time.
  EXPECT_EQ(run.result["second"], nullptr);
}

TEST(SingleInstance, ConcurrentLaunchesLeaveExactlyOneInstance) {
  test::HostHome home;
  constexpr int kLaunches = 4;
  test::HostOptions options;
  // The winner stays up after its script; if it exited, it would count among the launches that
  // handed over, and a slow one could become a second instance after it.
  options.exit_after_script = false;
  std::vector<test::StartedHost> hosts;
  for (int i = 0; i < kLaunches; ++i) {
    hosts.push_back(test::start_host(home, R"JS(
      await window.__VELTO_HOST__.invoke("probe_mark", { name: "ready" });
    )JS",
                                     options));
  }
  // Every launch but one hands over and exits 0; the one left runs its page.
  std::vector<std::optional<int>> codes(hosts.size());
  auto exited = [&] { return std::count_if(codes.begin(), codes.end(), [](const auto& c) { return c.has_value(); }); };
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // Ends once three of the four have exited, or after 60 s, so that too many survivors lead to a
  // failed check and not to a hang.
  while (exited() < kLaunches - 1 && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      // One round asks each remaining host for 50 ms, so 200 ms while all four run; a code already
      // known is not asked for again.
      if (!codes[i]) codes[i] = test::wait_for(hosts[i].child, 50ms);
    }
  }
  std::vector<std::size_t> running;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    // The loop stops at three exits. This extra second catches a fourth that ends too, which would
    // leave running empty.
    if (!codes[i]) codes[i] = test::wait_for(hosts[i].child, 1s);
    if (codes[i]) {
      EXPECT_EQ(codes[i], 0) << test::read_text(hosts[i].child.stderr_path);
    } else {
      running.push_back(i);
    }
  }
  // Zero would mean that no launch stayed, two or more that several became instances side by side.
  ASSERT_EQ(running.size(), 1u);
  test::StartedHost& instance = hosts[running.front()];
  EXPECT_TRUE(test::wait_for_file(instance.out.string() + ".ready", 60s));
  // A launch that handed over must not have run its page on the way, so it may leave no mark. The
  // check follows the wait for the winner's own mark.
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i != running.front()) {
      EXPECT_FALSE(std::filesystem::exists(hosts[i].out.string() + ".ready"));
    }
  }
  EXPECT_EQ(launch_and_wait(home, {"velto://s/late"}), 0);
  // No value after a second is the good outcome: the late link did not end the instance.
  EXPECT_EQ(test::wait_for(instance.child, 1s), std::nullopt) << "the instance ended";
  test::kill_child(instance.child, SIGKILL);
  test::wait_for(instance.child, 10s);
}

TEST(SingleInstance, ALaunchTooLargeToHandOverWholeKeepsOneInstanceAndItsLink) {
  test::HostHome home;
  // Two links and no callbacks: the page keeps waiting until the launch after the large one has
  // arrived as well.
  test::StartedHost first = test::start_host(home, collect_links(2, 0));
  ASSERT_TRUE(test::wait_for_file(first.out.string() + ".ready", 60s)) << test::read_text(first.child.stderr_path);

  // 1.2 MiB of arguments, the link last: more than one hand-over carries.
  std::vector<std::string> args;
  // Ten strings of 122,880 characters, one letter each from a to j, 1,228,800 in all. Each stays
  // below the 131,072 bytes Linux allows for a single argument, so it is the total that is too
  // large.
  for (int i = 0; i < 10; ++i) args.push_back(std::string(120 * 1024, 'a' + i));
  args.push_back("velto://s/after-the-fillers");
  Launch large = launch(home, args);
  EXPECT_EQ(large.exit_code, 0) << large.stderr_text;
  // Two arguments were left out, and the list checked at the end shows that the link, though last,
  // was not one of them.
  EXPECT_NE(large.stderr_text.find("2 of this launch's arguments did not fit into the hand-over"), std::string::npos)
      << large.stderr_text;
  // The instance's socket is still the one later launches reach.
  EXPECT_EQ(launch_and_wait(home, {"velto://s/next"}), 0);

  test::PageRun run = test::finish_host(first, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.result["links"], nlohmann::json::parse(R"(["velto://s/after-the-fillers", "velto://s/next"])"));
}

TEST(SingleInstance, AFailedRestartKeepsTheInstanceForLaterLaunches) {
  test::HostHome home;
  // A copy of the probe that is removed once running, so restarting it cannot start anything.
  std::filesystem::path copy = home.root / "velto-probe-copy";
  std::filesystem::copy_file(test::build_dir() / "velto-probe", copy);
  test::HostOptions options;
  // A full path, so that the running program is the copy; launch keeps using the installed binary,
  // which the removal does not touch.
  options.binary = copy.string();
  test::StartedHost first = test::start_host(home, R"JS(
    const host = window.__VELTO_HOST__;
    const links = [];
    host.listen("velto://deep-link", (event) => links.push(event.payload));
    const until = async (count) => { while (links.length < count) await new Promise((r) => setTimeout(r, 20)); };
    await host.invoke("probe_mark", { name: "ready" });
    await until(1);  // the test removed the program
    let restart = null;
    try { await host.invoke("plugin:process|restart", {}); } catch (error) { restart = String(error); }
    await host.invoke("probe_mark", { name: "restart-failed" });
    await until(2);
    return { restart, links };
  )JS",
                                             options);
  ASSERT_TRUE(test::wait_for_file(first.out.string() + ".ready", 60s)) << test::read_text(first.child.stderr_path);
  // Only after the ready mark: on Linux a running process keeps its program when the file is
  // removed, but a start needs the file.
  std::filesystem::remove(copy);
  // This link is also the signal to the page, which holds back its restart until one link has
  // come. Sent before the removal, it could let the restart succeed.
  EXPECT_EQ(launch_and_wait(home, {"velto://s/before"}), 0);
  // The next launch has to come after the restart has failed, since whether the instance still
  // takes hand-overs then is the question.
  ASSERT_TRUE(test::wait_for_file(first.out.string() + ".restart-failed", 60s));
  Launch after = launch(home, {"velto://s/after"});
  EXPECT_EQ(after.exit_code, 0) << "the later launch did not hand over: " << after.stderr_text;

  test::PageRun run = test::finish_host(first, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  // The script leaves null if the restart raised no error, and get<std::string> throws on null, so
  // that case fails the test as well.
  EXPECT_TRUE(run.result["restart"].get<std::string>().starts_with("restart failed: ")) << run.result;
  EXPECT_EQ(run.result["links"], nlohmann::json::parse(R"(["velto://s/before", "velto://s/after"])"));
}

TEST(SingleInstance, AKilledInstanceLeavesNoBlockingSocket) {
  test::HostHome home;
  test::HostOptions lingering;
  // Keeps the instance up after its script, so that the kill meets a live one.
  lingering.exit_after_script = false;
  test::StartedHost killed = test::start_host(home, R"JS(
    await window.__VELTO_HOST__.invoke("probe_mark", { name: "ready" });
  )JS",
                                              lingering);
  ASSERT_TRUE(test::wait_for_file(killed.out.string() + ".ready", 60s));
  // SIGKILL cannot be caught, so the instance gets no chance to remove its socket; the wait makes
  // sure that it is gone before the next start.
  test::kill_child(killed.child, SIGKILL);
  test::wait_for(killed.child, 10s);

  test::PageRun next = test::run_in_page(home, "return { ran: true };", 60s);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  // Had this start handed over, its script would not have run and there would be no ran in the
  // result.
  EXPECT_EQ(next.result["ran"], true) << "the next launch handed over to a dead instance";
}

}  // namespace
}  // namespace velto
