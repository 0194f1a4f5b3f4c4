/*
 * Pins down the host's command surface by calling the registry, the argument reader, the chunk
 * request check and the permission table directly, without starting an application. The tests
 * share no state; each one passes literal input and compares the result. Error messages are
 * compared as whole strings, so a changed word or a changed key path fails here. The order of
 * checks shows in the results too, for instance which of two faults in one request is reported.
 */
#include <gtest/gtest.h>

#include "config/permissions.h"
#include "desktop/command_args.h"
#include "lib/command_registry.h"
#include "lib/file_chunk.h"
#include "lib/host_commands.h"
#include "lib/host_modules.h"

namespace velto {
namespace {

TEST(CommandTable, TwentyOneNamesEightOnTheMainThread) {
  const char* main_thread[] = {"exit_app",
                               "get_runtime_info",
                               "get_minimize_to_tray",
                               "set_minimize_to_tray",
                               "take_pending_deep_link",
                               "open_external_url",
                               "get_updater_config",
                               "unregister_direct_stream"};
  const char* tasks[] = {"read_local_file_chunk",  "register_direct_stream", "run_local_ocr_cluster",
                         "check_for_update",       "install_update",         "web_pane_open",
                         "web_pane_navigate",      "web_pane_set_bounds",    "web_pane_close",
                         "web_pane_open_external", "web_pane_get_anchor",    "web_pane_seek_anchor",
                         "web_pane_capture_region"};
  lib::CommandRegistry commands;
  lib::register_module_commands(commands);
  for (const char* name : main_thread) EXPECT_EQ(commands.mode(name), lib::CommandMode::Main) << name;
  for (const char* name : tasks) EXPECT_EQ(commands.mode(name), lib::CommandMode::Task) << name;
  // The loops above prove that the listed names exist; the total, 8 + 13 = 21, proves that no
  // unlisted one is registered.
  EXPECT_EQ(commands.names().size(), std::size(main_thread) + std::size(tasks));
  // Names compare exactly: another case or a trailing space makes an unknown command, which has no
  // mode.
  EXPECT_EQ(commands.mode("Exit_App"), std::nullopt);
  EXPECT_EQ(commands.mode("exit_app "), std::nullopt);
  // A second module taking a name already taken is a start-up error.
  EXPECT_THROW(commands.add("exit_app", lib::CommandMode::Main, {}), std::logic_error);
}

TEST(CommandArgs, FrameworkMessagesNameKeyCommandAndReason) {
  // The record and the full message expected for it. A braced pair such as {"offset", -1} inside
  // outer braces becomes a JSON object, because its first element is a string.
  struct Case {
    nlohmann::json args;
    std::string message;
  };
  const std::string head = "invalid args `offset` for command `read_local_file_chunk`: ";
  const Case cases[] = {
      {nlohmann::json::object(), head + "command read_local_file_chunk missing required key offset"},
      {{{"offset", "12"}}, head + "invalid type: string \"12\", expected u64"},
      {{{"offset", -1}}, head + "invalid value: integer `-1`, expected u64"},
      {{{"offset", 1.5}}, head + "invalid type: floating point `1.5`, expected u64"},
      {{{"offset", nullptr}}, head + "invalid type: null, expected u64"},
  };
  // No value is converted to fit: the text "12" is not read as a number and 1.5 is not rounded. A
  // wrong type and an integer out of range are worded differently, as "invalid type" and "invalid
  // value".
  for (const Case& c : cases) {
    desktop::CommandArgs args("read_local_file_chunk", c.args);
    auto offset = args.u64("offset");
    // Stops the test here, since error() below is meaningful only on a failed result.
    ASSERT_FALSE(offset.ok()) << c.args;
    EXPECT_EQ(offset.error(), c.message);
  }
  // 2^32 is one more than a u32 can hold. It must be refused and not cut down to its low 32 bits,
  // which would be 0.
  nlohmann::json big = {{"length", 4294967296ull}};
  EXPECT_EQ(desktop::CommandArgs("read_local_file_chunk", big).u32("length").error(),
            "invalid args `length` for command `read_local_file_chunk`: invalid value: integer `4294967296`, "
            "expected u32");
  // The largest value of each type still passes. The u64 maximum would lose its last digits if it
  // went through a double, and would not fit a signed integer.
  nlohmann::json fine = {{"offset", 18446744073709551615ull}, {"length", 4294967295u}};
  EXPECT_EQ(desktop::CommandArgs("c", fine).u64("offset").value(), 18446744073709551615ull);
  EXPECT_EQ(desktop::CommandArgs("c", fine).u32("length").value(), 4294967295u);
}

// Missing and null both count as "not given", but a present value of another type is still an
// error, not an absent one.
TEST(CommandArgs, OptionalStringMayBeMissingOrNull) {
  nlohmann::json none = nlohmann::json::object();
  nlohmann::json null = {{"endpoint", nullptr}};
  nlohmann::json wrong = {{"endpoint", 3}};
  EXPECT_EQ(desktop::CommandArgs("check_for_update", none).optional_string("endpoint").value(), std::nullopt);
  EXPECT_EQ(desktop::CommandArgs("check_for_update", null).optional_string("endpoint").value(), std::nullopt);
  EXPECT_FALSE(desktop::CommandArgs("check_for_update", wrong).optional_string("endpoint").ok());
}

TEST(CommandArgs, NestedMapsAreReadInPlaceAndNameTheirKeys) {
  // Named and not a temporary, because the readers below refer into it and the pointer comparison
  // needs its address.
  const nlohmann::json record = {{"options", {{"label", nullptr}, {"inner", {{"deep", 1}}}, {"width", 2}}}};
  desktop::CommandArgs args("plugin:webview|create_webview_window", record);
  auto options = args.object("options");
  ASSERT_TRUE(options.ok());
  // No copy: the value read is the one in the record.
  auto inner = options->object("inner");
  ASSERT_TRUE(inner.ok());
  // The second value() unwraps the result of the lookup, which is a pointer; the comparison is
  // therefore of addresses, not of contents.
  EXPECT_EQ(inner->value("deep").value(), &record["options"]["inner"]["deep"]);
  const std::string head = "invalid args `options.label` for command `plugin:webview|create_webview_window`: ";
  // A key that is present but null does not take the fallback, in contrast to optional_string.
  EXPECT_EQ(options->string_or("label", "x").error(), head + "invalid type: null, expected a string");
  // Each nested reader extends the path, so the key is named from the top of the record: options,
  // then inner, then gone.
  EXPECT_EQ(inner->string("gone").error(),
            "invalid args `options.inner.gone` for command `plugin:webview|create_webview_window`: command "
            "plugin:webview|create_webview_window missing required key options.inner.gone");
  // Left out, a key takes its fallback; present, it must have the type.
  EXPECT_EQ(options->string_or("url", "index.html").value(), "index.html");
  EXPECT_EQ(options->number_or("width", 9).value(), 2);
  EXPECT_EQ(options->number_or("height", 9).value(), 9);
  EXPECT_EQ(options->boolean_or("center", true).value(), true);
  // The fallback does not hide a wrong type: width holds the number 2, so reading it as a boolean
  // fails.
  EXPECT_FALSE(options->boolean_or("width", true).ok());
  // A missing map reads as an empty one, so lookups in it go straight to their fallbacks. A value
  // that is there but no map, like the 5 below, is an error.
  auto empty = args.object_or_empty("missing");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->string_or("label", "d").value(), "d");
  EXPECT_EQ(args.object_or_empty("options")->number("width").value(), 2);
  EXPECT_EQ(desktop::CommandArgs("c", {{"m", 5}}).object_or_empty("m").error(),
            "invalid args `m` for command `c`: invalid type: integer `5`, expected a map");
  // Only builds the message, for a caller that accepts several types and finds none of them; an
  // array is called a "sequence".
  EXPECT_EQ(desktop::CommandArgs("c", {{"t", {1}}}).wrong_type("t", "a string or a map").message,
            "invalid args `t` for command `c`: invalid type: sequence, expected a string or a map");
}

TEST(FileChunkPaths, RefusedBeforeAnyFileAccess) {
  // Both slashes count as separators and drive letters are recognized on any platform, so Windows
  // forms are refused on Linux as well. A ".." is refused wherever it stands, even where "a/../b"
  // would stay inside the folder.
  const char* refused[] = {"",
                           "/etc/passwd",
                           "\\etc\\passwd",
                           "C:\\Windows",
                           "c:relative",
                           "\\\\server\\share\\x",
                           "//server/share",
                           ".",
                           "./a",
                           ".\\a",
                           "..",
                           "a/../b",
                           "a\\..\\b",
                           "a/..",
                           "/",
                           "\\",
                           "a//..//b"};
  for (const char* path : refused) {
    // The length of 1 is valid, so the path alone causes the refusal.
    auto checked = lib::check_chunk_request(path, 1);
    ASSERT_FALSE(checked.ok()) << path;
    EXPECT_EQ(checked.error(), lib::kNotRelative) << path;
  }
  // An accepted path comes back normalized: inner "." and empty elements are dropped, backslashes
  // become slashes and the trailing separator goes.
  EXPECT_EQ(lib::check_chunk_request("a/./b//c\\d/", 1).value(), "a/b/c/d");
  // The file need not exist, as the check looks at the text only. 8388608 bytes, 8 MiB, is the
  // largest length allowed.
  EXPECT_EQ(lib::check_chunk_request("no/such/file", 8388608).value(), "no/such/file");
  // Both arguments are wrong here; the length is reported, so it is checked before the path.
  EXPECT_EQ(lib::check_chunk_request("/etc/passwd", 8388609).error(), lib::kChunkTooLong);
}

TEST(Permissions, WindowPatternsAndTheGrantedCommands) {
  struct Case {
    const char* command;
    const char* label;
    bool local;
    bool allowed;
  };
  // A grant needs three things: the exact command name, a label that is "main" or begins with
  // "popout-", and a local page. "xpopout-1" shows that the prefix must stand at the start, and
  // the row with local set to false that the right label alone is not enough.
  const Case cases[] = {
      {"plugin:window|set_title", "main", true, true},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|maximize", "main", true, false},
      {"plugin:process|restart", "main", true, true},
      {"plugin:process|exit", "main", true, false},
      {"plugin:webview|create_webview_window", "popout-42", true, true},
      {"plugin:event|listen", "popout-", true, true},
      {"plugin:event|listen", "settings", true, false},
      {"plugin:event|listen", "xpopout-1", true, false},
      {"plugin:event|listen", "main", false, false},
      {"plugin:Window|set_title", "main", true, false},
      {"plugin:updater|download_and_install", "main", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config::plugin_command_allowed(c.command, c.label, c.local), c.allowed) << c.command << " " << c.label;
  }
#ifdef NDEBUG
  // The table depends on the build: without NDEBUG it has one entry more. With NDEBUG the
  // developer tools toggle must be denied even to window main.
  EXPECT_EQ(config::permission_table().size(), 108u);
  EXPECT_FALSE(config::plugin_command_allowed("plugin:webview|internal_toggle_devtools", "main", true));
#else
  EXPECT_EQ(config::permission_table().size(), 109u);
#endif
}

}  // namespace
}  // namespace velto
