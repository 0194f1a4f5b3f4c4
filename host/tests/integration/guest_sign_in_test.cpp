// A login-only link in the real window: the owner's link admits signed-in
// members only. The host, signed in on its own library, gets `velto://s/<token>`
// from a second launch; the landing asks for a sign-in, and "登录 Tarvik ID"
// pressed by XTest opens the desktop's own sign-in dialog (a browser would go
// to the account service's page). Guest calls carry no account, so signing in
// there cannot open the link: the flow is followed up to the dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/process.h"
#include "support/room_devices.h"

namespace velto {
namespace {
using namespace std::chrono_literals;

const char* const kOwnerId = "acct-login-owner";
const char* const kOwnerToken = "pat-login-owner-47";
const char* const kGuestId = "acct-login-guest";
const char* const kGuestToken = "pat-login-guest-47";

// The script waits for the login card's visible heading, names the button's place and then waits
// for a dialog that is both open and visible. What the checks need is read only after the page has
// settled. The button is looked up again at the end, which tells whether the card is still there
// behind the dialog.
std::string sign_in_script() {
  return test::app_store_prelude() + test::page_input_helpers() + test::page_settle_helpers() +
         test::room_page_helpers() + R"JS(
    await until(() => document.body.textContent.includes("全部文档"), "the library");
    mark("ready", {});

    await until(() => [...document.querySelectorAll("h1")].some((h) => h.textContent === "需要登录 Tarvik ID" && visible(h)),
                "the login card");
    const message = document.querySelector(".vel-guest-card .vel-guest-text")?.textContent ?? "";
    const loginButton = () =>
      [...document.querySelectorAll(".vel-guest-card button")].find((b) => b.textContent.trim() === "登录 Tarvik ID");
    mark("sign-in", await placeOf(loginButton, "登录 Tarvik ID"));
    const dialog = await until(() => {
      const open = document.querySelector("dialog.vel-auth-dialog[open]");
      return open && visible(open) ? open : null;
    }, "the sign-in dialog");
    await settled();
    return {
      message,
      required: dialog.classList.contains("is-required"),
      dialogText: dialog.textContent,
      path: location.pathname,
      stillOnCard: !!loginButton(),
    };
  )JS";
}

// No device plays the owner here. His token alone sets the share policy, and the test then follows
// the host from the link to the dialog.
TEST(HostGuestSignIn, ALoginOnlyLinkFromASecondLaunchOpensTheDesktopSignInDialog) {
  test::HostHome home;
  test::RoomStandIn stand_in(home.root / "tls", home.logs);
  ASSERT_FALSE(stand_in.info.is_null()) << "the stand-in did not start: "
                                        << test::read_text(stand_in.child.stderr_path);
  const std::string server = stand_in.info["tlsUrl"].get<std::string>();
  stand_in.control("POST", "accounts", {{"id", kOwnerId}, {"name", "房主"}, {"token", kOwnerToken}});
  stand_in.control("POST", "accounts", {{"id", kGuestId}, {"name", "本机用户"}, {"token", kGuestToken}});
  // The owner's workspace admits signed-in members only.
  const nlohmann::json policy = nlohmann::json::parse(
      test::capture({"/usr/bin/curl", "-sS", "-X", "PUT", "-H", std::string("Authorization: Bearer ") + kOwnerToken,
                     "-H", "Content-Type: application/json", "-H", "X-Requested-With: Velto", "-d",
                     nlohmann::json{{"link_access", "auth_view"},
                                    {"allow_fork_export", true},
                                    {"protect_owner_layer", false},
                                    {"expires_at", nullptr}}
                         .dump(),
                     stand_in.info["url"].get<std::string>() + "/api/workspaces/ws-login-only/share-policy"}),
      nullptr, false);
  // An answer that is not JSON parses to a discarded value instead of throwing, so it fails here,
  // as does an error answer without a token.
  ASSERT_TRUE(policy.contains("share_token")) << policy.dump();
  const std::string token = policy["share_token"].get<std::string>();

  test::HostOptions trusting;
  trusting.env["VELTO_PROBE_ROOM_CERT"] = stand_in.info["tlsCert"].get<std::string>();
  trusting.env["VELTO_PROBE_TRAY_HOST"] = "0";
  // Signing in happens in a launch of its own, so the host under test starts with the account
  // already stored.
  test::PageRun seeded = test::run_in_page(
      home, test::room_sign_in_script(server, kGuestToken, kGuestId, "store().goToLibrary();"), 90s, trusting);
  ASSERT_EQ(seeded.exit_code, 0) << seeded.stderr_text;
  // Done between the two launches, so that the requests of the seeding run are not among those
  // checked at the end.
  stand_in.control("DELETE", "log");

  test::StartedHost host = test::start_host(home, sign_in_script(), trusting);
  test::PageInput input(host);
  // The library has to be showing before the link is sent, since the landing is meant to come up
  // over a running, signed-in host.
  ASSERT_FALSE(test::next_mark(host, "ready").is_null());

  test::HostOptions later;
  later.binary = "velto";
  later.args = {"velto://s/" + token};
  test::StartedHost second = test::start_host(home, "", later);
  // The second process has to end with success on its own; the landing is then looked for in the
  // first.
  ASSERT_EQ(test::wait_for(second.child, 30s), 0) << test::read_text(second.child.stderr_path);

  const nlohmann::json at = test::next_mark(host, "sign-in");
  // If the card never appears, the host is ended here and the page's own error becomes the
  // message.
  ASSERT_FALSE(at.is_null()) << test::finish_host(host, 10s).result.dump();
  ASSERT_TRUE(input.hover(test::screen_point(at)));
  ASSERT_TRUE(input.click(test::screen_point(at)));
  test::PageRun run = test::finish_host(host, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.result.dump() << run.stderr_text;
  ASSERT_FALSE(run.result.contains("probeError")) << run.result.dump();
  SCOPED_TRACE(run.result.dump());
  EXPECT_EQ(run.result["message"], "此协作空间仅限已登录的 Tarvik ID 成员访问，请登录后继续。");
  // The dialog must not carry the is-required class.
  EXPECT_EQ(run.result["required"], false);
  EXPECT_NE(run.result["dialogText"].get<std::string>().find("登录 Tarvik ID"), std::string::npos);
  // Together with the button still being on the card, this shows that the dialog opened over the
  // landing and the page did not navigate away.
  EXPECT_NE(run.result["path"], "/login") << "the desktop went to the web sign-in page";
  EXPECT_EQ(run.result["stillOnCard"], true);

  // The link's information was asked for without the account's credentials.
  const nlohmann::json log = nlohmann::json::parse(stand_in.control("GET", "log"), nullptr, false);
  // Counts the requests for the link's information, so that the header check below cannot pass
  // merely because there were none.
  int asked = 0;
  for (const auto& entry : log) {
    const std::string path = entry.value("path", "");
    // Only paths that begin with the share prefix are examined. The host is signed in, and its
    // other requests may well carry the account.
    if (path.find("/api/share/") != 0) continue;
    EXPECT_FALSE(entry["headers"].contains("authorization")) << path;
    // The size is checked first because the subtraction is unsigned and would wrap on a short
    // path. A path such as /api/share/abc/info counts.
    if (path.size() > 5 && path.compare(path.size() - 5, 5, "/info") == 0) asked++;
  }
  EXPECT_GE(asked, 1) << log.dump();
}

}  // namespace
}  // namespace velto
