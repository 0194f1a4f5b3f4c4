// The IPC layer on the fake desktop backend, without a display: who may call
// host commands, how a request is read, where the framework's commands go,
// what a pop-out may open, and the messages of wrong arguments. The
// application is assembled as start-up assembles it.
#include <gtest/gtest.h>

#include <fstream>

#include "common/bounded_json.h"
#include "lib/host_commands.h"
#include "lib/host_modules.h"
#include "support/fake_desktop.h"
#include "support/malformed_calls.h"
#include "support/process.h"

namespace velto {
namespace {

using desktop::CallerView;
using desktop::IpcResponse;

constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kOurPage = "velto-app://localhost/index.html";

// Gives each test a freshly started application with its own data folder. Tests go in by three
// ways: request() takes the caller, method, address and body as given, call() sends a command as
// window main, and answer() folds the reply of call() into one string, so that status and body are
// compared together.
class IpcPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_ = test::make_temp_dir("velto-fake-host");
    desktop::AppBuilder builder;
    // The link among the launch arguments stays pending until a page takes it;
    // HostCommandsWithoutADisplay relies on that.
    ASSERT_TRUE(lib::assemble_builder(builder, {"velto", "velto://s/first"}).ok());
    // take_parts consumes the builder, which is why it is moved from and not used again.
    app_ = std::make_unique<test::FakeApp>(std::move(builder).take_parts(), test::fake_context(), data_dir_.string());
    Result<void> started = app_->start();
    ASSERT_TRUE(started.ok()) << started.error();
  }
  void TearDown() override {
    // The application goes first, so that its data folder is not removed while it still runs.
    app_.reset();
    std::filesystem::remove_all(data_dir_);
  }

  IpcResponse call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    return app_->invoke("main", command, args);
  }
  // The body of a successful call, or the failure as "<status> <message>".
  std::string answer(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    IpcResponse response = call(command, args);
    // A success has no status in front, so a failure can't be taken for a body: it begins with a
    // number such as "400 ".
    return response.status == 200 ? response.body : std::to_string(response.status) + " " + response.body;
  }

  std::filesystem::path data_dir_;
  std::unique_ptr<test::FakeApp> app_;
};

TEST_F(IpcPolicy, OnlyApplicationViewsOnTheAssetOriginMayCall) {
  ASSERT_TRUE(app_->create_window({.label = "popout-notes", .url = "index.html?popout=1"}).ok());
  // The caller is a window label, absent for a web pane, together with the address of the page it
  // shows. Both must pass: the right label on a foreign page fails, and so does the right page
  // without an application label.
  struct Case {
    const char* what;
    CallerView caller;
    bool accepted;
  };
  const Case cases[] = {
      {"window main on our page", {"main", kOurPage}, true},
      {"a pop-out on our page", {"popout-notes", "velto-app://localhost/index.html?popout=1#x"}, true},
      {"our origin without a path", {"main", "velto-app://localhost"}, true},
      {"a web pane on our origin", {std::nullopt, kOurPage}, false},
      {"a web pane on a remote page", {std::nullopt, "https://example.com/"}, false},
      {"window main gone to a remote page", {"main", "https://example.com/"}, false},
      {"a look-alike host", {"main", "velto-app://localhost.example.com/index.html"}, false},
      {"a longer host", {"main", "velto-app://localhostx/index.html"}, false},
      {"credentials before our host", {"main", "velto-app://localhost@example.com/"}, false},
      {"the IPC origin itself", {"main", "velto-ipc://localhost/get_runtime_info"}, false},
      {"a view with no page yet", {"main", ""}, false},
      {"a window that is no application window", {"settings", kOurPage}, false},
      {"the bare pop-out prefix", {"popout-", kOurPage}, false},
      {"window labels compare exactly", {"Main", kOurPage}, false},
  };
  for (const Case& c : cases) {
    IpcResponse response = app_->request(c.caller, "POST", "velto-ipc://localhost/get_runtime_info", "{}");
    if (c.accepted) {
      EXPECT_EQ(response.status, 200) << c.what << ": " << response.body;
      // The reply of a real command shows that an accepted call got through to its handler.
      EXPECT_EQ(response.body, lib::runtime_info().dump()) << c.what;
    } else {
      EXPECT_EQ(response.status, 403) << c.what;
      EXPECT_EQ(response.content_type, kPlainText) << c.what;
      EXPECT_EQ(response.body, "Host commands are only available to the application's own pages") << c.what;
    }
  }
  // The caller is checked before anything else about the request.
  IpcResponse refused = app_->request({std::nullopt, "https://example.com/"}, "GET", "velto-ipc://localhost/", "[");
  EXPECT_EQ(refused.status, 403);
  // A window that moved to a remote page is refused until it comes back.
  app_->fake_window("main")->navigate("https://example.com/");
  // invoke() goes by the page the window shows now, so the same label is refused here and accepted
  // again after the way back.
  EXPECT_EQ(call("get_runtime_info").status, 403);
  app_->fake_window("main")->navigate(kOurPage);
  EXPECT_EQ(call("get_runtime_info").status, 200);
}

TEST_F(IpcPolicy, RequestsAreReadCallerMethodNameThenArguments) {
  const CallerView main{"main", kOurPage};
  // An absent method stands for a request that arrives without one.
  struct Case {
    std::optional<std::string> method;
    std::string uri;
    std::string body;
    int status;
    std::string response;
  };
  const std::string not_an_object =
      "invalid args for command `get_runtime_info`: the argument record must be a JSON object";
  // The rows follow the order of the checks. OPTIONS is answered at once with 204, and any method
  // other than an exact "POST" gets 405 before the name is read. "%5r" is no valid escape and
  // leaves no name, while "%5F" and "%5f" both decode to an underscore, and the query and fragment
  // are cut off. An empty body counts as an empty record, whereas an array, a string or unfinished
  // JSON is refused.
  const Case cases[] = {
      {"OPTIONS", "velto-ipc://localhost/get_runtime_info", "", 204, ""},
      {"GET", "velto-ipc://localhost/get_runtime_info", "", 405, "Host commands must be sent with POST"},
      {"post", "velto-ipc://localhost/get_runtime_info", "", 405, "Host commands must be sent with POST"},
      {std::nullopt, "velto-ipc://localhost/get_runtime_info", "", 405, "Host commands must be sent with POST"},
      {"POST", "velto-ipc://localhost/", "{}", 400, "Missing command name"},
      {"POST", "velto-ipc://localhost", "{}", 400, "Missing command name"},
      {"POST", "velto-ipc://localhost/?x=1", "{}", 400, "Missing command name"},
      {"POST", "velto-ipc://elsewhere/get_runtime_info", "{}", 400, "Missing command name"},
      {"POST", "velto-ipc://localhost/get%5runtime_info", "{}", 400, "Missing command name"},
      {"POST", "velto-ipc://localhost/get_runtime_info", "[]", 400, not_an_object},
      {"POST", "velto-ipc://localhost/get_runtime_info", "\"text\"", 400, not_an_object},
      {"POST", "velto-ipc://localhost/get_runtime_info", "{\"a\":", 400, not_an_object},
      {"POST", "velto-ipc://localhost/get_runtime_info", "", 200, lib::runtime_info().dump()},
      {"POST", "velto-ipc://localhost/get%5Fruntime%5finfo?q#f", "{}", 200, lib::runtime_info().dump()},
      {"POST", "velto-ipc://localhost/Get_Runtime_Info", "{}", 400, "Command Get_Runtime_Info not found"},
      {"POST", "velto-ipc://localhost/no%20such", "{}", 400, "Command no such not found"},
  };
  for (const Case& c : cases) {
    IpcResponse response = app_->request(main, c.method, c.uri, c.body);
    EXPECT_EQ(response.status, c.status) << c.uri << " " << c.body;
    EXPECT_EQ(response.body, c.response) << c.uri << " " << c.body;
  }
  // Every response carries the same CORS and caching headers.
  EXPECT_EQ(desktop::ipc_response_headers(),
            (std::vector<std::pair<std::string, std::string>>{{"Access-Control-Allow-Origin", "velto-app://localhost"},
                                                              {"Access-Control-Allow-Methods", "POST"},
                                                              {"Access-Control-Allow-Headers", "Content-Type"},
                                                              {"Cache-Control", "no-store"}}));
}

// `levels` arrays, one inside the other.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(IpcPolicy, ArgumentRecordsAreBoundedInDepthAndSize) {
  const CallerView main{"main", kOurPage};
  // The bar in the command name is escaped as %7C and decoded by the host, as the messages below
  // show.
  const std::string emit = "velto-ipc://localhost/plugin:event%7Cemit";
  const std::string too_deep =
      "400 invalid args for command `plugin:event|emit`: the argument record is nested "
      "deeper than 128 levels";
  const std::string too_large =
      "413 invalid args for command `plugin:event|emit`: the argument record is larger than 16 MiB";
  // Sends the body as raw text. The helpers of the fixture take a parsed value, which could not
  // carry a record this deep, oversized or broken to the host unchanged.
  auto post = [&](const std::string& body) {
    IpcResponse response = app_->request(main, "POST", emit, body);
    return response.status == 200 ? response.body : std::to_string(response.status) + " " + response.body;
  };
  // The record is one level; its payload may take the other 127.
  ASSERT_EQ(kMaxJsonDepth, 128);
  // 1 + 127 = 128 levels is the deepest record that passes; the next line, with 129, is the first
  // refused.
  EXPECT_EQ(post(R"({"event":"deep","payload":)" + nested_arrays(127) + "}"), "null");
  EXPECT_EQ(post(R"({"event":"deep","payload":)" + nested_arrays(128) + "}"), too_deep);
  // Far beyond the bound the answer must stay the same, without the stack being used up on the
  // way.
  EXPECT_EQ(post(R"({"event":"deep","payload":)" + nested_arrays(100000) + "}"), too_deep);
  std::string objects;
  // Objects count as levels just as arrays do.
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  EXPECT_EQ(post(R"({"event":"deep","payload":)" + objects + "1" + std::string(100000, '}') + "}"), too_deep);
  // The record is also no object, but the depth is what gets reported.
  EXPECT_EQ(post(nested_arrays(100000)), too_deep);
  // Refused whole: the deep payload never reached the page.
  const auto& events = app_->fake_window("main")->events();
  // Of the five posts above only the first was delivered.
  ASSERT_EQ(events.size(), 1u);
  // 127 opening and 127 closing brackets make 254 characters, so the payload arrived at its full
  // depth.
  EXPECT_EQ(events[0].payload.dump().size(), 254u);

  // A record of exactly the bound is read; one byte more is refused before it is read whole.
  ASSERT_EQ(desktop::kMaxArgumentBytes, 16u << 20);
  const std::string head = R"({"event":"big","payload":")";
  // Makes a record of exactly the given size: the 2 stands for the closing quote and brace. At the
  // bound, the head takes 26 bytes and leaves 16777188 for the payload.
  auto record_of = [&](std::size_t bytes) { return head + std::string(bytes - head.size() - 2, 'a') + "\"}"; };
  EXPECT_EQ(post(record_of(desktop::kMaxArgumentBytes)), "null");
  EXPECT_EQ(post(record_of(desktop::kMaxArgumentBytes + 1)), too_large);
  EXPECT_EQ(post(record_of(64u << 20)), too_large);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload.get<std::string>().size(), desktop::kMaxArgumentBytes - head.size() - 2);
  // Reading up to 16 MiB would hold up the user interface, so no body may be read on the main
  // thread.
  EXPECT_EQ(app_->body_reads_on_main(), 0);
  // An ordinary command still works after the refusals.
  EXPECT_EQ(answer("get_runtime_info"), lib::runtime_info().dump());
}

TEST_F(IpcPolicy, AnArgumentRecordThatRepeatsAMemberIsRefusedWhole) {
  const CallerView main{"main", kOurPage};
  // Takes raw text because a parsed JSON value can't hold the same member twice.
  auto post = [&](const std::string& command, const std::string& body) {
    IpcResponse response = app_->request(main, "POST", "velto-ipc://localhost/" + command, body);
    return response.status == 200 ? response.body : std::to_string(response.status) + " " + response.body;
  };
  // A parser that keeps the last member would switch the setting off here; the check further down
  // finds it still on.
  EXPECT_EQ(post("set_minimize_to_tray", R"({"enabled":true,"enabled":false})"),
            "400 invalid args for command `set_minimize_to_tray`: duplicate field `enabled`");
  // The repeat lies two objects deep inside an array. The message names the top-level argument it
  // sits in and the repeated field itself, not the path between them.
  EXPECT_EQ(post("plugin:event%7Cemit", R"({"event":"e","payload":[{"a":1},{"b":{"c":1,"c":2}}]})"),
            "400 invalid args `payload` for command `plugin:event|emit`: duplicate field `c`");
  // Equal names in different objects are no repeat.
  EXPECT_EQ(post("plugin:event%7Cemit", R"({"event":"e","payload":[{"a":1},{"a":2}]})"), "null");
  EXPECT_EQ(answer("get_minimize_to_tray"), "true");
  // Only the accepted emit reached the page.
  EXPECT_EQ(app_->fake_window("main")->events().size(), 1u);
}

TEST_F(IpcPolicy, EachFrameworkCommandReachesItsHandler) {
  // The reference holds for the whole test, because window main is hidden in it but not destroyed.
  test::FakeWindow& main = *app_->fake_window("main");
  ASSERT_TRUE(app_->create_window({.label = "popout-a", .url = "index.html"}).ok());
  ASSERT_TRUE(app_->create_window({.label = "popout-b", .url = "index.html"}).ok());

  // Listener ids count up from 1, across different event names. The handler key may be left out.
  EXPECT_EQ(answer("plugin:event|listen", {{"event", "x"}}), "1");
  EXPECT_EQ(answer("plugin:event|listen", {{"event", "y"}, {"handler", 3}}), "2");
  EXPECT_EQ(answer("plugin:event|unlisten", {{"eventId", 1}}), "null");

  // emit reaches all three windows, emit_to only its target, so main and popout-b end up with one
  // event and popout-a with three.
  EXPECT_EQ(answer("plugin:event|emit", {{"event", "to-all"}, {"payload", {{"n", 1}}}}), "null");
  EXPECT_EQ(answer("plugin:event|emit_to", {{"target", "popout-a"}, {"event", "by-name"}, {"payload", 2}}), "null");
  // A target may be a plain label or a record with a label; a missing payload arrives as null.
  EXPECT_EQ(answer("plugin:event|emit_to", {{"target", {{"label", "popout-a"}}}, {"event", "by-record"}}), "null");
  ASSERT_EQ(main.events().size(), 1u);
  EXPECT_EQ(main.events()[0].event, "to-all");
  EXPECT_EQ(main.events()[0].payload.dump(), R"({"n":1})");
  // Refers into popout-a, which is destroyed further down, so it must not be used after that.
  const auto& to_a = app_->fake_window("popout-a")->events();
  ASSERT_EQ(to_a.size(), 3u);
  EXPECT_EQ(to_a[1].event, "by-name");
  EXPECT_EQ(to_a[1].payload, 2);
  EXPECT_EQ(to_a[2].event, "by-record");
  EXPECT_EQ(to_a[2].payload, nullptr);
  EXPECT_EQ(app_->fake_window("popout-b")->events().size(), 1u);

  // Without "label" a window command acts on the caller's own window.
  EXPECT_EQ(answer("plugin:window|set_title", {{"value", "标题"}}), "null");
  EXPECT_EQ(answer("plugin:window|title"), "\"标题\"");
  // The title set above went to the caller's window alone; the pop-out still has the default.
  EXPECT_EQ(answer("plugin:window|title", {{"label", "popout-a"}}), "\"Velto\"");
  // Hidden directly on the fake window, so that the show command has something to change.
  main.hide();
  EXPECT_EQ(answer("plugin:window|is_visible"), "false");
  EXPECT_EQ(answer("plugin:window|show"), "null");
  EXPECT_EQ(answer("plugin:window|is_visible"), "true");
  main.iconify();
  EXPECT_EQ(answer("plugin:window|unminimize"), "null");
  EXPECT_FALSE(main.minimized());
  EXPECT_EQ(answer("plugin:window|set_focus"), "null");
  EXPECT_EQ(main.focus_requests(), 1);
  EXPECT_EQ(answer("plugin:window|get_all_windows"), R"(["main","popout-a","popout-b"])");

  // Closing runs the close policy: window main goes to the tray; a pop-out's request goes to
  // its page, which destroys its window once its tab is handed back.
  EXPECT_EQ(answer("plugin:window|close"), "null");
  EXPECT_FALSE(main.is_visible());
  EXPECT_FALSE(main.destroyed());
  // Counted before the close, so that the checks below measure only what the close adds.
  const std::size_t popout_events = app_->fake_window("popout-a")->events().size();
  const std::size_t main_events = main.events().size();
  EXPECT_EQ(answer("plugin:window|close", {{"label", "popout-a"}}), "null");
  // A close request leaves the pop-out open; ASSERT, because the next lines go through the
  // pointer.
  ASSERT_NE(app_->fake_window("popout-a"), nullptr);
  ASSERT_EQ(app_->fake_window("popout-a")->events().size(), popout_events + 1);
  EXPECT_EQ(app_->fake_window("popout-a")->events().back().event, "app-close-requested");
  EXPECT_EQ(main.events().size(), main_events);
  // destroy skips the close policy and removes the window at once, without asking its page.
  EXPECT_EQ(answer("plugin:window|destroy", {{"label", "popout-a"}}), "null");
  EXPECT_EQ(answer("plugin:window|destroy", {{"label", "popout-b"}}), "null");
  EXPECT_EQ(answer("plugin:window|get_all_windows"), R"(["main"])");
  // Window main hears of each destroyed pop-out, in the order in which they went.
  ASSERT_EQ(main.events().size(), main_events + 2);
  EXPECT_EQ(main.events()[main_events].event, "velto://window-destroyed");
  EXPECT_EQ(main.events()[main_events].payload, nlohmann::json::parse(R"({"label":"popout-a"})"));
  EXPECT_EQ(main.events()[main_events + 1].payload, nlohmann::json::parse(R"({"label":"popout-b"})"));

  EXPECT_EQ(answer("plugin:webview|create_webview_window", {{"options", {{"label", "popout-c"}}}}),
            R"({"event":"created","label":"popout-c"})");
  ASSERT_NE(app_->fake_window("popout-c"), nullptr);

  // With a relaunch that fails, the application must keep running: the caller gets the reason and
  // no exit code is set.
  app_->fail_relaunch("no program path");
  EXPECT_EQ(answer("plugin:process|restart"), "400 restart failed: no program path");
  EXPECT_EQ(app_->exit_code(), std::nullopt);
  app_->fail_relaunch(std::nullopt);
  EXPECT_EQ(answer("plugin:process|restart"), "null");
  // The failed attempt counts as well, so this is one failure and one success.
  EXPECT_EQ(app_->relaunches(), 2);
  EXPECT_EQ(app_->exit_code(), 0);
}

TEST_F(IpcPolicy, UnknownAndRefusedFrameworkCommands) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string answer;
  };
  // The rows show the order of the steps: first the permission table, then the window lookup, then
  // the handler. That is why inner_size is "not found" on its own, but with an unknown label the
  // window is what is missing. A name without the "plugin:" prefix is looked up among the host
  // commands and never meets the permission table.
  const Case cases[] = {
      // Granted by the permission table, but no handler has the name.
      {"plugin:app|version", nlohmann::json::object(), "400 Command plugin:app|version not found"},
      {"plugin:window|inner_size", nlohmann::json::object(), "400 Command plugin:window|inner_size not found"},
      // A window command looks its window up first.
      {"plugin:window|inner_size", {{"label", "nope"}}, "400 window not found"},
      {"plugin:window|show", {{"label", "nope"}}, "400 window not found"},
      {"plugin:window|show",
       {{"label", 7}},
       "400 invalid args `label` for command `plugin:window|show`: invalid type: integer `7`, expected a string"},
      // Not in the permission table at all.
      {"plugin:window|set_size", nlohmann::json::object(), "400 Command plugin:window|set_size not allowed by ACL"},
      {"plugin:process|exit", {{"code", 3}}, "400 Command plugin:process|exit not allowed by ACL"},
      {"plugin:nothing|at_all", nlohmann::json::object(), "400 Command plugin:nothing|at_all not allowed by ACL"},
      {"plugin:Window|show", nlohmann::json::object(), "400 Command plugin:Window|show not allowed by ACL"},
      {"plugin:", nlohmann::json::object(), "400 Command plugin: not allowed by ACL"},
      // Host command names are not framework names, and the other way round.
      {"plugin:exit_app", nlohmann::json::object(), "400 Command plugin:exit_app not allowed by ACL"},
      {"window|show", nlohmann::json::object(), "400 Command window|show not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.command, c.args), c.answer) << c.command << " " << c.args;
  // The refused exit with code 3 had no effect.
  EXPECT_EQ(app_->exit_code(), std::nullopt);
}

TEST_F(IpcPolicy, PopOutsOpenOnlyTheApplicationsOwnPages) {
  struct Case {
    std::string url;
    bool opens;
  };
  // A page address must be relative. A slash or backslash at the start is refused, as is a colon
  // before the first slash, question mark or hash, because the text in front of it reads as a
  // scheme. So "index.html:8080" is refused although it looks like a file name, while "a/b:c" and
  // "a?b:c" pass.
  const Case cases[] = {
      {"index.html", true},
      {"index.html?popout=1", true},
      {"index.html#/notes", true},
      {"assets/page.html", true},
      {"a/b:c", true},
      {"a?b:c", true},
      {"?view=notes", true},
      {"", false},
      {"/index.html", false},
      {"//example.com/index.html", false},
      {"\\\\example.com\\share", false},
      {"\\index.html", false},
      {"https://example.com/", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
      {"velto-app://localhost/index.html", false},
      {"velto-ipc://localhost/exit_app", false},
      {"localhost:8080/index.html", false},
      {"index.html:8080", false},
  };
  int next = 0;
  for (const Case& c : cases) {
    // The number also advances for refused rows, so no two rows share a label and a window found
    // below belongs to its own row.
    std::string label = "popout-" + std::to_string(++next);
    std::string result =
        answer("plugin:webview|create_webview_window", {{"options", {{"label", label}, {"url", c.url}}}});
    test::FakeWindow* window = app_->fake_window(label);
    if (c.opens) {
      EXPECT_EQ(result, R"({"event":"created","label":")" + label + "\"}") << c.url;
      ASSERT_NE(window, nullptr) << c.url;
      // The address is appended to the asset origin as given, with query and fragment.
      EXPECT_EQ(window->page_url(), "velto-app://localhost/" + c.url);
    } else {
      EXPECT_EQ(result, "400 pop-out windows show the application's own pages only") << c.url;
      // A refusal must leave no half-made window behind.
      EXPECT_EQ(window, nullptr) << c.url;
    }
  }

  const std::string bad_label = "400 pop-out window labels must begin with \"popout-\"";
  // A label needs at least one character after the prefix, and the prefix is compared with its
  // case.
  for (const char* label : {"", "main", "popout-", "settings", "Popout-1", "xpopout-1"}) {
    EXPECT_EQ(answer("plugin:webview|create_webview_window", {{"options", {{"label", label}}}}), bad_label) << label;
  }
  // With no options at all the label is missing, which is treated like a bad one.
  EXPECT_EQ(answer("plugin:webview|create_webview_window"), bad_label);
  EXPECT_EQ(app_->window_labels().size(), 8u);  // main and the seven that opened

  // Without a url a pop-out shows the index page; other options carry over.
  EXPECT_EQ(answer("plugin:webview|create_webview_window",
                   {{"options", {{"label", "popout-x"}, {"title", "Notes"}, {"visible", false}}}}),
            R"({"event":"created","label":"popout-x"})");
  test::FakeWindow* plain = app_->fake_window("popout-x");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->page_url(), kOurPage);
  EXPECT_EQ(plain->title(), "Notes");
  EXPECT_FALSE(plain->is_visible());
  const nlohmann::json options = {{"label", "popout-y"}, {"width", 320}, {"height", 200.5}, {"center", true}};
  // Called directly, because the resulting configuration shows fields that the checks on the fake
  // window do not cover. The second argument is the title used when the options give none.
  Result<config::WindowConfig> sized = desktop::popout_window(desktop::CommandArgs("c", options), "Velto");
  ASSERT_TRUE(sized.ok());
  EXPECT_EQ(sized->title, "Velto");
  EXPECT_EQ(sized->width, 320);
  EXPECT_EQ(sized->height, 200.5);
  EXPECT_TRUE(sized->center);
  // Options left out take their defaults: visible, resizable and focused, with no minimum size.
  EXPECT_TRUE(sized->visible);
  EXPECT_EQ(sized->min_width, std::nullopt);
  EXPECT_TRUE(sized->resizable);
  EXPECT_TRUE(sized->focus);

  // What a pop-out asks for is what its window gets.
  const nlohmann::json asked = {
      {"label", "popout-z"}, {"minWidth", 640}, {"minHeight", 480}, {"resizable", false}, {"focus", false}};
  Result<config::WindowConfig> limits = desktop::popout_window(desktop::CommandArgs("c", asked), "Velto");
  ASSERT_TRUE(limits.ok()) << limits.error();
  EXPECT_EQ(limits->min_width, 640);
  EXPECT_EQ(limits->min_height, 480);
  EXPECT_FALSE(limits->resizable);
  EXPECT_FALSE(limits->focus);
  // A wrong type or a negative size fails the call and is not replaced by the default.
  for (const nlohmann::json& wrong : {nlohmann::json{{"label", "popout-z"}, {"minWidth", "640"}},
                                      nlohmann::json{{"label", "popout-z"}, {"minHeight", -1}},
                                      nlohmann::json{{"label", "popout-z"}, {"focus", 1}}}) {
    EXPECT_FALSE(desktop::popout_window(desktop::CommandArgs("c", wrong), "Velto").ok()) << wrong.dump();
  }
  const nlohmann::json nulls = {{"label", "popout-z"}, {"minWidth", nullptr}};
  // A null minimum width means "none", the same as leaving the key out.
  EXPECT_EQ(desktop::popout_window(desktop::CommandArgs("c", nulls), "Velto")->min_width, std::nullopt);
}

TEST_F(IpcPolicy, MissingOrWrongKeysGetTheFrameworksMessage) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string message;
  };
  // Builds the message for a missing key, in which both the key and the command appear twice.
  // missing("url", "open_external_url") ends in "command open_external_url missing required key
  // url".
  auto missing = [](const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
           key;
  };
  // A call with several keys missing reports one of them, so a row names the key that is read
  // first: an empty stream request complains about request.url. Key names are case-sensitive, so
  // "streamid" leaves "streamId" missing. A null for request.headers is a wrong type, not an
  // absent key.
  const Case cases[] = {
      {"set_minimize_to_tray", nlohmann::json::object(), missing("enabled", "set_minimize_to_tray")},
      {"set_minimize_to_tray",
       {{"enabled", "no"}},
       "invalid args `enabled` for command `set_minimize_to_tray`: invalid type: string \"no\", expected a boolean"},
      {"open_external_url", nlohmann::json::object(), missing("url", "open_external_url")},
      {"unregister_direct_stream", {{"streamid", "s"}}, missing("streamId", "unregister_direct_stream")},
      {"read_local_file_chunk", {{"path", "a"}, {"length", 1}}, missing("offset", "read_local_file_chunk")},
      {"read_local_file_chunk",
       {{"path", "a"}, {"offset", 0}, {"length", -1}},
       "invalid args `length` for command `read_local_file_chunk`: invalid value: integer `-1`, expected u32"},
      {"register_direct_stream",
       {{"request", 5}},
       "invalid args `request` for command `register_direct_stream`: invalid type: integer `5`, expected a map"},
      {"run_local_ocr_cluster", nlohmann::json::object(), missing("request", "run_local_ocr_cluster")},
      {"check_for_update",
       {{"endpoint", 3}},
       "invalid args `endpoint` for command `check_for_update`: invalid type: integer `3`, expected a string"},
      {"web_pane_close", nlohmann::json::object(), missing("paneId", "web_pane_close")},
      {"web_pane_open",
       {{"paneId", "p"}, {"url", "https://example.com/"}, {"bounds", nlohmann::json::object()}},
       missing("onNavigation", "web_pane_open")},
      {"web_pane_seek_anchor",
       {{"paneId", "p"}, {"anchor", nlohmann::json::array()}},
       "invalid args `anchor` for command `web_pane_seek_anchor`: invalid type: sequence, expected a map"},
      {"register_direct_stream",
       {{"request", nlohmann::json::object()}},
       "invalid args `request.url` for command `register_direct_stream`: command register_direct_stream missing "
       "required key request.url"},
      {"register_direct_stream",
       {{"request", {{"url", "https://a.com/v.mp4"}, {"filename", "v.mp4"}, {"headers", nullptr}}}},
       "invalid args `request.headers` for command `register_direct_stream`: invalid type: null, expected a map"},
      {"register_direct_stream",
       {{"request", {{"url", "https://a.com/v.mp4"}, {"filename", "v.mp4"}, {"size", 1.5}}}},
       "invalid args `request.size` for command `register_direct_stream`: invalid type: floating point `1.5`, "
       "expected u64"},
      // With every key right, the modules say what is missing (an updater
      // without a signing key, a pane never opened).
      {"run_local_ocr_cluster",
       {{"request", nlohmann::json::object()}},
       "invalid args `request.clusterId` for command `run_local_ocr_cluster`: command run_local_ocr_cluster missing "
       "required key request.clusterId"},
      {"install_update", nlohmann::json::object(), "当前构建未配置更新签名公钥，无法安装更新。"},
      {"web_pane_get_anchor", {{"paneId", "p"}}, "Web pane is closed"},
  };
  for (const Case& c : cases) {
    IpcResponse response = call(c.command, c.args);
    // Wrong arguments and failures inside a module share the status 400 and the plain text type;
    // only the message tells them apart.
    EXPECT_EQ(response.status, 400) << c.command << " " << c.args;
    EXPECT_EQ(response.content_type, kPlainText) << c.command;
    EXPECT_EQ(response.body, c.message) << c.command << " " << c.args;
  }
  // A refused call changed nothing.
  EXPECT_EQ(answer("get_minimize_to_tray"), "true");
}

TEST_F(IpcPolicy, FrameworkCommandsRefuseEveryWrongTypeAndStayUp) {
  ASSERT_TRUE(app_->create_window({.label = "popout-kept", .url = "index.html", .title = "Kept"}).ok());
  const std::vector<test::MalformedCall> calls = test::wrong_type_framework_calls();
  // Guards the loop: with an empty or much shortened list it would pass while checking little or
  // nothing.
  EXPECT_GT(calls.size(), 100u);
  for (const test::MalformedCall& call : calls) {
    // The whole answer is compared, so a call refused for some other reason than its wrong type
    // fails too.
    EXPECT_EQ(answer(call.command, call.args), "400 " + call.message) << call.args;
  }
  // Nothing was done by any refused call, and the host still answers.
  EXPECT_EQ(app_->window_labels(), (std::vector<std::string>{"main", "popout-kept"}));
  EXPECT_EQ(app_->fake_window("main")->title(), "Velto");
  // No emit got through, and no window was destroyed, which would also have sent main an event.
  EXPECT_TRUE(app_->fake_window("main")->events().empty());
  EXPECT_EQ(app_->exit_code(), std::nullopt);
  EXPECT_EQ(answer("get_runtime_info"), lib::runtime_info().dump());
  EXPECT_EQ(answer("plugin:window|title", {{"label", "popout-kept"}}), "\"Kept\"");
}

TEST(IpcBoundary, AThrowingHandlerFailsItsCallAndNothingElse) {
  desktop::AppBuilder builder;
  // The callback adds commands of the test's own during assembly, which the shared fixture has no
  // way to do. One handler is added for each mode, since the two modes report an exception
  // differently.
  ASSERT_TRUE(lib::assemble_builder(builder, {"velto"}, [](lib::CommandRegistry& commands) {
                for (auto mode : {lib::CommandMode::Main, lib::CommandMode::Task}) {
                  commands.add(mode == lib::CommandMode::Main ? "throw_main" : "throw_task", mode,
                               [](desktop::App&, desktop::Invocation&) { throw std::runtime_error("boom"); });
                }
              }).ok());
  test::FakeApp app(std::move(builder).take_parts(), test::fake_context());
  ASSERT_TRUE(app.start().ok());
  IpcResponse main = app.invoke("main", "throw_main");
  EXPECT_EQ(main.status, 400);
  // In main mode the message is wrapped with the command's name; in task mode, below, the
  // exception's text is the whole body.
  EXPECT_EQ(main.body, "Command throw_main failed: boom");
  IpcResponse task = app.invoke("main", "throw_task");
  EXPECT_EQ(task.status, 400);
  EXPECT_EQ(task.body, "boom");
  // The exceptions ended their own calls only: the next command is answered as usual.
  EXPECT_EQ(app.invoke("main", "get_runtime_info").body, lib::runtime_info().dump());
}

// The same assembled host, for the commands' own effects.
using FakeDesktop = IpcPolicy;

TEST_F(FakeDesktop, HostCommandsWithoutADisplay) {
  // Taking the link also clears it, so the second call gets null and a page can't open it twice.
  EXPECT_EQ(answer("take_pending_deep_link"), "\"velto://s/first\"");
  EXPECT_EQ(answer("take_pending_deep_link"), "null");
  // Changes what closing window main does further down: a request to the page in place of hiding.
  EXPECT_EQ(answer("set_minimize_to_tray", {{"enabled", false}}), "null");
  EXPECT_EQ(answer("get_minimize_to_tray"), "false");
  // With the tray setting off, closing window main asks the page instead; an open pop-out
  // is not asked (it would close itself, past main's quit dialog).
  ASSERT_EQ(answer("plugin:webview|create_webview_window", {{"options", {{"label", "popout-q"}}}}),
            R"({"event":"created","label":"popout-q"})");
  EXPECT_EQ(answer("plugin:window|close"), "null");
  ASSERT_EQ(app_->fake_window("main")->events().size(), 1u);
  EXPECT_EQ(app_->fake_window("main")->events()[0].event, "app-close-requested");
  // The page has only been asked, so the window stays visible until the page decides.
  EXPECT_TRUE(app_->fake_window("main")->is_visible());
  EXPECT_TRUE(app_->fake_window("popout-q")->events().empty());

  EXPECT_EQ(answer("open_external_url", {{"url", "  https://Example.COM  "}}), "null");
  // The address is opened in normalized form: spaces trimmed, host in lower case and the empty
  // path turned into a slash.
  EXPECT_EQ(app_->opened_uris(), std::vector<std::string>{"https://example.com/"});

  // A relative chunk path is resolved against the data folder. The stream is a temporary, closed
  // at the end of this statement, so the bytes are in the file before the command reads it.
  std::ofstream(data_dir_ / "chunk.bin", std::ios::binary) << "0123456789";
  IpcResponse chunk = call("read_local_file_chunk", {{"path", "chunk.bin"}, {"offset", 2}, {"length", 4}});
  EXPECT_EQ(chunk.status, 200);
  EXPECT_EQ(chunk.content_type, "application/octet-stream");
  // Four bytes from offset 2, counted from zero.
  EXPECT_EQ(chunk.body, "2345");

  // Comes last, because it ends the application.
  EXPECT_EQ(answer("exit_app"), "null");
  EXPECT_EQ(app_->exit_code(), 0);
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// One combination of the setting and the desktop's tray, with the result expected of a close
// request. The rows cover all four combinations.
struct CloseRequestCase {
  const char* name;
  bool minimize_to_tray;
  // Whether the fake desktop has a place to show the tray icon.
  bool tray_host;
  bool hidden;      // the window went to the tray
  bool page_asked;  // the page got "app-close-requested" and runs its quit flow
};

// A hidden window comes back only through a tray icon: with none shown, a
// close request quits as with the setting off.
TEST(ClosePolicyTable, ACloseRequestHidesOnlyWhileATrayIsShown) {
  // The window is hidden only when both inputs are true. In the other three rows the page is
  // asked, so exactly one of the two outcomes is expected in each.
  const CloseRequestCase cases[] = {
      {"tray shown", true, true, true, false},
      {"tray not shown", true, false, false, true},
      {"setting off, tray shown", false, true, false, true},
      {"setting off, tray not shown", false, false, false, true},
  };
  for (const CloseRequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    desktop::AppBuilder builder;
    ASSERT_TRUE(lib::assemble_builder(builder, {"velto"}).ok());
    // A new application for each row, so that neither the setting nor recorded events carry over.
    test::FakeApp app(std::move(builder).take_parts(), test::fake_context());
    // Set before start, so that the tray is already there or missing when the application comes
    // up.
    app.set_tray_host(c.tray_host);
    ASSERT_TRUE(app.start().ok());
    // The setting goes in through the command, the way a page would change it.
    ASSERT_EQ(app.invoke("main", "set_minimize_to_tray", {{"enabled", c.minimize_to_tray}}).status, 200);
    test::FakeWindow& main = *app.fake_window("main");
    ASSERT_TRUE(main.is_visible());

    main.close();
    // Whatever the row, a close request does not destroy the window by itself.
    EXPECT_FALSE(main.destroyed());
    EXPECT_EQ(!main.is_visible(), c.hidden);
    // Hiding to the tray is not the same as minimizing.
    EXPECT_FALSE(main.minimized());
    std::vector<std::string> events;
    for (const test::EmittedEvent& event : main.events()) events.push_back(event.event);
    // Compares the whole list, so a second request or an unrelated event fails as well as a
    // missing one.
    EXPECT_EQ(events, c.page_asked ? std::vector<std::string>{"app-close-requested"} : std::vector<std::string>{});
    // Asking the page does not quit yet; no exit code is set by the request alone.
    EXPECT_EQ(app.exit_code(), std::nullopt);
  }
}

}  // namespace
}  // namespace velto
