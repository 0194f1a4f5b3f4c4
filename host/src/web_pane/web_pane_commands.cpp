/*
 * Carries out the web pane commands that a window's page sends: opening, moving, navigating,
 * reading, seeking, capturing and closing native child views. A command decodes its arguments,
 * checks that the window may own the pane, and finds the pane's entry in the WebPaneRegistry and
 * its view in the window. The entry and the view's handlers share one PaneLoadState, through which
 * a seek can wait for a page to finish loading. Bodies run on the main thread; answers that depend
 * on a script or a snapshot are given later through a shared responder.
 */
#include "web_pane/web_pane_commands.h"

#include "web_pane/pane_address.h"
#include "web_pane/pane_anchor.h"
#include "web_pane/pane_capture.h"
#include "web_pane/web_pane_state.h"

#include "lib/host_state.h"
#include "lib/links.h"

namespace velto::web_pane {
namespace {

using desktop::App;
using desktop::ChildView;
using desktop::CommandArgs;
using desktop::first_error;
using desktop::Invocation;
using lib::reject_failed;

constexpr unsigned kScriptSeconds = 5;
constexpr unsigned kCaptureSeconds = 10;
// Joined with the page's channelId, this gives the event name under which navigation reports reach
// the owner window.
constexpr const char* kChannelPrefix = "velto://channel/";

// A page's fullscreen request fills the pane instead of the screen; defined
// before the page's scripts and fixed so they cannot take it back.
constexpr const char* kFullscreenEmulationScript = R"JS((() => {
  let active = null, saved = null;
  const change = () => document.dispatchEvent(new Event("fullscreenchange"));
  const leave = async function () {
    if (!active) return;
    if (saved === null) active.removeAttribute("style"); else active.setAttribute("style", saved);
    active = null;
    change();
  };
  const enter = async function () {
    await leave();
    active = this;
    saved = this.getAttribute("style");
    const fill = { position: "fixed", inset: "0", width: "100vw", height: "100vh",
      "max-width": "none", "max-height": "none", "z-index": "2147483647" };
    for (const [name, value] of Object.entries(fill)) this.style.setProperty(name, value, "important");
    change();
  };
  const fix = (proto, names, value) => { for (const name of names) {
    try { Object.defineProperty(proto, name, { value, configurable: false, writable: false }); } catch {}
  } };
  fix(Element.prototype, ["requestFullscreen", "webkitRequestFullscreen", "webkitRequestFullScreen"], enter);
  fix(HTMLVideoElement.prototype, ["webkitEnterFullscreen", "webkitEnterFullScreen"], enter);
  for (const name of ["exitFullscreen", "webkitExitFullscreen", "webkitCancelFullScreen"]) {
    try { Object.defineProperty(Document.prototype, name, { value: leave }); } catch {}
  }
  for (const name of ["fullscreenElement", "webkitFullscreenElement"]) {
    try { Object.defineProperty(Document.prototype, name, { get: () => active }); } catch {}
  }
  window.addEventListener("keydown", (event) => {
    if (event.key === "F11") event.preventDefault();
    if (event.key === "Escape") leave();
  }, true);
})();)JS";

// Reads a rectangle from the object argument `key`. The four numbers are decoded before the first
// failure among them is returned. Range is not checked here: callers follow with bounds_in_range
// or validate_capture_region.
Result<Bounds> decode_bounds(const CommandArgs& args, const char* key) {
  auto object = args.object(key);
  if (!object) return std::move(object).take_error();
  const CommandArgs& b = object.value();
  auto x = b.number("x");
  auto y = b.number("y");
  auto width = b.number("width");
  auto height = b.number("height");
  Result<void> decoded = first_error(x, y, width, height);
  if (!decoded) return std::move(decoded).take_error();
  return Bounds{x.value(), y.value(), width.value(), height.value()};
}

WebPaneRegistry& registry(App& app) { return app.state<WebPaneRegistry>(); }

// The owner check, the entry and its view, each failing with its message.
struct Found {
  PaneKey key;
  // A copy made under the registry's lock: its bounds do not follow later changes, while its
  // load_state still points to the state the view's handlers use.
  WebPaneEntry entry;
  // Borrowed from the window for the current call. Work that finishes later looks the view up
  // again by label, since the pane may have closed.
  ChildView* view = nullptr;
};

// Used by commands that need a living view. An owner or id that is not allowed, a pane without an
// entry and an entry without a view give different messages; a missing window counts as a missing
// view.
Result<Found> find_pane(App& app, const Invocation& invocation, const std::string& pane_id) {
  auto key = check_pane_owner(invocation.window_label, pane_id);
  if (!key) return std::move(key).take_error();
  auto entry = registry(app).get_pane(key.value());
  if (!entry) return std::move(entry).take_error();
  desktop::Window* window = app.window(invocation.window_label);
  ChildView* view = window != nullptr ? window->child_view(entry.value().label) : nullptr;
  if (view == nullptr) return make_error(kMissingChild);
  return Found{key.value(), entry.value(), view};
}

// Tells the owner page where the pane is and whether its history can move. It runs once when a
// pane opens and again from the view's navigated handler.
void send_navigation_report(App& app, const std::string& owner, const std::string& channel, ChildView& view) {
  auto url = check_web_pane_address(view.uri());
  if (!url) return;  // about:blank and the like say nothing
  nlohmann::ordered_json report;
  report["url"] = url.value().href();
  report["canGoBack"] = view.can_go_back();
  report["canGoForward"] = view.can_go_forward();
  app.emit_to(owner, kChannelPrefix + channel, report);
}

// Drops a waiting anchor before loading, or a seek meant for an earlier request could still run
// when its address finishes loading. The navigate command and new-window requests share this path.
void navigate_pane_to(ChildView& view, PaneLoadState& state, const std::string& href) {
  state.pending_anchor.reset();
  view.load_uri(href);
}

// Runs at the start and at the finish of a load. The start marks the page as not loaded, so a seek
// arriving meanwhile waits; the finish marks it loaded and runs the waiting seek if the address
// matches.
void on_pane_load(ChildView& view, PaneLoadState& state, bool started, const std::string& uri) {
  if (started) {
    state.loaded = false;
    return;
  }
  state.loaded = true;
  if (!state.pending_anchor) return;
  std::optional<Url> finished = parse_url(uri);
  // The whole address must match, fragment included. If the anchor is for /a and /b finishes
  // first, the anchor stays waiting until a load of /a finishes.
  if (!finished || finished->href() != state.pending_anchor->url) return;
  // Copied out because reset destroys the stored anchor, and cleared before the script starts so
  // that a reload does not seek again.
  Anchor anchor = *state.pending_anchor;
  state.pending_anchor.reset();
  // The empty callback drops the result: by now the seek command has already been answered, so a
  // failed script is not reported.
  view.evaluate_isolated(build_seek_script(anchor), kScriptSeconds, [](Result<std::string>) {});
}

// Validates everything first, then reserves the registry entry, then creates the view. With the
// entry taken first, a second open of the same pane id is refused before another view is built,
// and the handlers have their load state from the start.
void web_pane_open(App& app, Invocation& invocation) {
  CommandArgs args(invocation);
  auto pane_id = args.string("paneId");
  auto url_text = args.string("url");
  auto channel = args.object("onNavigation");
  // Bounds is fetched here just as an object, so that a missing one is reported in its place among
  // the arguments; its numbers are decoded next.
  if (reject_failed(first_error(pane_id, url_text, args.object("bounds"), channel), invocation)) return;
  auto bounds = decode_bounds(args, "bounds");
  if (reject_failed(bounds, invocation)) return;
  auto channel_id = channel.value().string("channelId");
  if (reject_failed(channel_id, invocation)) return;
  auto url = check_web_pane_address(url_text.value());
  if (reject_failed(url, invocation)) return;
  auto key = check_pane_owner(invocation.window_label, pane_id.value());
  if (reject_failed(key, invocation)) return;
  if (!bounds_in_range(bounds.value())) return invocation.responder.reject(kInvalidBounds);
  // A zero size means hidden when moving a pane, but a pane cannot be opened hidden.
  if (bounds.value().width == 0 || bounds.value().height == 0) {
    return invocation.responder.reject("Web pane has no visible area");
  }
  desktop::Window* window = app.window(invocation.window_label);
  if (window == nullptr) return invocation.responder.reject("window " + invocation.window_label + " is gone");
  auto entry = registry(app).insert_pane(key.value(), bounds.value());
  if (reject_failed(entry, invocation)) return;

  const std::string owner = invocation.window_label;
  const std::string label = entry.value().label;
  // The handlers hold this pointer too, so the state outlives the registry entry if an event
  // arrives after the entry is erased.
  std::shared_ptr<PaneLoadState> state = entry.value().load_state;
  // The handlers find their view by label: it may close while one is queued.
  auto with_view = [&app, owner, label](auto body) {
    return [&app, owner, label, body](auto&&... values) {
      desktop::Window* w = app.window(owner);
      // When the window or the view is gone the event is dropped without calling the body.
      if (ChildView* v = w != nullptr ? w->child_view(label) : nullptr) body(*v, values...);
    };
  };
  desktop::ChildViewConfig config;
  config.label = label;
  config.url = url.value().href();
  config.rect = bounds.value();
  // Judges navigations by their address text. Addresses that the commands load themselves have
  // already been checked before load_uri is called.
  config.allow_navigation = [](const std::string& uri) { return is_public_web_address_text(uri); };
  // A request for a new window loads in this same pane when the address parses and is public;
  // otherwise nothing happens.
  config.new_window = with_view([state](ChildView& v, const std::string& uri) {
    if (std::optional<Url> target = parse_url(uri); target && is_public_web_address(*target)) {
      navigate_pane_to(v, *state, target->href());
    }
  });
  config.load =
      with_view([state](ChildView& v, bool started, const std::string& uri) { on_pane_load(v, *state, started, uri); });
  config.navigated = with_view(
      [&app, owner, channel = channel_id.value()](ChildView& v) { send_navigation_report(app, owner, channel, v); });
  // While an element fills the pane, the script keeps its own style attribute, with null meaning
  // it had none. A second request first restores the earlier element, so the fill style is not
  // saved as the original.
  config.document_start_script = kFullscreenEmulationScript;
  auto view = window->add_child_view(std::move(config));
  if (!view) {
    // Without this the id would stay taken, and another attempt would be told that the pane is
    // already open.
    registry(app).remove_pane(key.value());
    return invocation.responder.reject(view.error());
  }
  // The owner gets a first report before the reply, provided the view already shows a pane
  // address; later ones come from the navigated handler.
  send_navigation_report(app, owner, channel_id.value(), *view.value());
  invocation.responder.resolve(nullptr);
}

// Moves, hides or shows a pane. Going from 300 by 200 to 0 by 200 hides the view and leaves its
// placing alone; going back to 300 by 200 places it and then shows it.
void web_pane_set_bounds(App& app, Invocation& invocation) {
  CommandArgs args(invocation);
  auto pane_id = args.string("paneId");
  auto bounds = decode_bounds(args, "bounds");
  if (reject_failed(first_error(pane_id, bounds), invocation)) return;
  if (!bounds_in_range(bounds.value())) return invocation.responder.reject(kInvalidBounds);
  auto found = find_pane(app, invocation, pane_id.value());
  if (reject_failed(found, invocation)) return;
  const Bounds& next = bounds.value();
  // Refers to the copy in `found`, so it still holds the old size whatever the registry is told
  // below.
  const Bounds& before = found.value().entry.bounds;
  ChildView& view = *found.value().view;
  if (next.width == 0 || next.height == 0) {
    view.set_shown(false);
  } else {
    // Placed before it is shown, so that a returning pane does not appear at its old position.
    view.place(next);
    if (before.width == 0 || before.height == 0) view.set_shown(true);
  }
  // Recorded for hidden panes as well: the stored zero size is how the next call knows to show the
  // view, and how a capture of a hidden pane is refused.
  registry(app).set_bounds(found.value().key, next);
  invocation.responder.resolve(nullptr);
}

// Closing a pane that is not open succeeds, so a page may repeat the call. An owner or id that is
// not allowed is still rejected.
void web_pane_close(App& app, Invocation& invocation) {
  auto pane_id = CommandArgs(invocation).string("paneId");
  if (reject_failed(pane_id, invocation)) return;
  auto key = check_pane_owner(invocation.window_label, pane_id.value());
  if (reject_failed(key, invocation)) return;
  auto entry = registry(app).get_pane(key.value());
  if (entry) {
    // The entry supplies the view's label, and it is erased even when the window itself has gone.
    if (desktop::Window* window = app.window(invocation.window_label)) window->close_child_view(entry.value().label);
    registry(app).remove_pane(key.value());
  }
  invocation.responder.resolve(nullptr);
}

// Takes either an address or one of three history actions. An unknown action is reported as an
// invalid argument before the pane is looked up.
void web_pane_navigate(App& app, Invocation& invocation) {
  CommandArgs args(invocation);
  auto pane_id = args.string("paneId");
  auto url = args.optional_string("url");
  auto action = args.optional_string("action");
  if (reject_failed(first_error(pane_id, url, action), invocation)) return;
  if (action.value() && *action.value() != "back" && *action.value() != "forward" && *action.value() != "reload") {
    return invocation.responder.reject(
        args.invalid("action", "unknown variant `" + *action.value() + "`, expected one of `back`, `forward`, `reload`")
            .message);
  }
  auto found = find_pane(app, invocation, pane_id.value());
  if (reject_failed(found, invocation)) return;
  // Equal presence means both or neither was given. Past this test a missing url guarantees an
  // action, which the else branch below dereferences.
  if (url.value().has_value() == action.value().has_value()) {
    return invocation.responder.reject("Expected exactly one web pane destination or action");
  }
  ChildView& view = *found.value().view;
  PaneLoadState& state = *found.value().entry.load_state;
  if (url.value()) {
    auto target = check_web_pane_address(*url.value());
    if (reject_failed(target, invocation)) return;
    navigate_pane_to(view, state, target.value().href());
  } else {
    // A history move or reload also cancels a waiting seek, as loading a new address does.
    state.pending_anchor.reset();
    const std::string& what = *action.value();
    if (what == "reload") view.reload();
    if (what == "back") view.go_back();
    if (what == "forward") view.go_forward();
  }
  invocation.responder.resolve(nullptr);
}

// Takes the address from the view itself, not from the caller, so what opens is the page the pane
// is showing at this moment.
void web_pane_open_external(App& app, Invocation& invocation) {
  auto pane_id = CommandArgs(invocation).string("paneId");
  if (reject_failed(pane_id, invocation)) return;
  auto found = find_pane(app, invocation, pane_id.value());
  if (reject_failed(found, invocation)) return;
  std::optional<Url> current = parse_url(found.value().view->uri());
  if (!current || !is_public_web_address(*current)) return invocation.responder.reject(kNotPublicAddress);
  // The same gate as every other address the page hands to the system browser.
  auto target = lib::check_external_url(current->href());
  if (reject_failed(target, invocation)) return;
  if (!app.open_uri(target.value())) return invocation.responder.reject("Could not open the system browser");
  invocation.responder.resolve(nullptr);
}

// Asks the page for its anchor and answers once the script returns. The text is parsed, its values
// are checked, and its address is compared with the view's, so a position is not returned for a
// page the pane has since left.
void web_pane_get_anchor(App& app, Invocation& invocation) {
  auto pane_id = CommandArgs(invocation).string("paneId");
  if (reject_failed(pane_id, invocation)) return;
  auto found = find_pane(app, invocation, pane_id.value());
  if (reject_failed(found, invocation)) return;
  // The callback answers through this shared responder; after the move, the invocation's own must
  // not be used for replies.
  auto responder = std::make_shared<desktop::Responder>(std::move(invocation.responder));
  const std::string owner = invocation.window_label;
  const std::string label = found.value().entry.label;
  found.value().view->evaluate_isolated(
      std::string(kAnchorReadScript), kScriptSeconds, [&app, responder, owner, label](Result<std::string> text) {
        if (!text) {
          // A pane that closes during the script ends it with this error, which is turned into the
          // message used below for a missing view.
          responder->reject(text.error() == "channel closed" ? "Page closed while reading anchor" : text.error());
          return;
        }
        auto anchor = anchor_from_text(text.value());
        if (!anchor) return responder->reject(anchor.error());
        auto parsed = check_anchor(anchor.value());
        if (!parsed) return responder->reject(parsed.error());
        desktop::Window* window = app.window(owner);
        // Looked up afresh, because the pointer found at the start may no longer be valid when the
        // script answers.
        ChildView* view = window != nullptr ? window->child_view(label) : nullptr;
        if (view == nullptr) return responder->reject("Page closed while reading anchor");
        std::optional<Url> current = parse_url(view->uri());
        // Both sides are parsed addresses, so differences in spelling that parsing removes do not
        // count; a changed fragment does.
        if (!current || current->href() != parsed.value().href()) {
          return responder->reject("Page changed while reading anchor");
        }
        responder->resolve(anchor.value().to_json());
      });
}

// Moves a pane to a saved reading position. A different document is loaded first and the seek
// waits for on_pane_load; within the same document the seek runs at once if loading has finished.
// The reply does not wait for the scroll to happen.
void web_pane_seek_anchor(App& app, Invocation& invocation) {
  CommandArgs args(invocation);
  auto pane_id = args.string("paneId");
  auto raw = args.object("anchor");
  if (reject_failed(first_error(pane_id, raw), invocation)) return;
  auto anchor = anchor_from_json(invocation.args["anchor"]);
  if (!anchor) return invocation.responder.reject(args.invalid("anchor", anchor.error()).message);
  auto parsed = check_anchor(anchor.value());
  if (reject_failed(parsed, invocation)) return;
  auto found = find_pane(app, invocation, pane_id.value());
  if (reject_failed(found, invocation)) return;
  Anchor target = anchor.value();
  // Stored in parsed form, because on_pane_load compares it for equality with the parsed address
  // of the finished page.
  target.url = parsed.value().href();
  ChildView& view = *found.value().view;
  PaneLoadState& state = *found.value().entry.load_state;
  std::optional<Url> current = parse_url(view.uri());
  // A current address that does not parse is compared as it stands.
  std::string current_href = current ? current->href() : view.uri();
  if (without_fragment(current_href) != without_fragment(target.url)) {
    // Set before load_uri so that the load handler finds it, replacing any anchor still waiting.
    state.pending_anchor = target;
    view.load_uri(target.url);
  } else {
    // A fragment move within the document finishes no load: the page stays loaded.
    if (current_href != target.url) view.load_uri(target.url);
    if (state.loaded) {
      // An older waiting anchor must not run at some later load and undo this seek.
      state.pending_anchor.reset();
      view.evaluate_isolated(build_seek_script(target), kScriptSeconds, [](Result<std::string>) {});
    } else {
      // The page is still loading, so the script is left to on_pane_load when the load finishes.
      state.pending_anchor = target;
    }
  }
  invocation.responder.resolve(nullptr);
}

// Captures a pane, or part of it, as a PNG data URL. The region is checked before the snapshot is
// requested; the snapshot arrives in a callback, and the cutting and encoding follow on a worker.
void web_pane_capture_region(App& app, Invocation& invocation) {
  CommandArgs args(invocation);
  auto pane_id = args.string("paneId");
  if (reject_failed(pane_id, invocation)) return;
  std::optional<Bounds> region;
  // An absent region and an explicit null both mean the whole pane.
  if (args.contains("region") && !invocation.args["region"].is_null()) {
    auto decoded = decode_bounds(args, "region");
    if (reject_failed(decoded, invocation)) return;
    region = decoded.value();
  }
  auto key = check_pane_owner(invocation.window_label, pane_id.value());
  if (reject_failed(key, invocation)) return;
  auto entry = registry(app).get_pane(key.value());
  if (reject_failed(entry, invocation)) return;
  // These bounds travel with the request, so the scale is worked out from the size the region was
  // checked against even if the pane is moved meanwhile.
  const Bounds pane = entry.value().bounds;
  auto cut = validate_capture_region(pane, region);
  if (reject_failed(cut, invocation)) return;
  auto found = find_pane(app, invocation, pane_id.value());
  if (reject_failed(found, invocation)) return;
  auto responder = std::make_shared<desktop::Responder>(std::move(invocation.responder));
  found.value().view->snapshot_png(
      kCaptureSeconds, [&app, responder, pane, cut = cut.value()](Result<std::string> png) {
        if (!png) return responder->reject(png.error());
        // Limits the encoded bytes, here 64 MiB; crop_preview_png applies its own limit to the
        // decoded size.
        if (png.value().empty() || png.value().size() > kMaxPreviewBytes)
          return responder->reject("Invalid preview size");
        // Decoding and encoding a large image would hold up the main thread, so the bytes are
        // moved to a blocking worker, which also sends the reply.
        app.state<lib::AsyncRuntime>().spawn_blocking([responder, pane, cut, bytes = std::move(png).value()] {
          auto cropped = crop_preview_png(bytes, pane, cut);
          if (!cropped) return responder->reject(cropped.error());
          responder->resolve(png_data_url(cropped.value()));
        });
      });
}

}  // namespace

void register_web_pane_commands(lib::CommandRegistry& commands) {
  // The views are GTK's: each command hops to the main thread, which also
  // keeps open, move and close in the order they arrive there.
  auto on_main = [](void (*body)(App&, Invocation&)) {
    return [body](App& app, Invocation& invocation) {
      // The wrapper returns before the queued body runs, so the invocation moves into shared
      // storage that the closure keeps alive.
      auto held = std::make_shared<Invocation>(std::move(invocation));
      app.on_main([body, held](App& main) {
        // An exception from a body becomes a rejection, so the caller gets an answer and nothing
        // unwinds into the main loop.
        try {
          body(main, *held);
        } catch (const std::exception& error) {
          held->responder.reject(error.what());
        }
      });
    };
  };
  using lib::CommandMode;
  commands.add("web_pane_open", CommandMode::Task, on_main(web_pane_open));
  commands.add("web_pane_navigate", CommandMode::Task, on_main(web_pane_navigate));
  commands.add("web_pane_set_bounds", CommandMode::Task, on_main(web_pane_set_bounds));
  commands.add("web_pane_close", CommandMode::Task, on_main(web_pane_close));
  commands.add("web_pane_open_external", CommandMode::Task, on_main(web_pane_open_external));
  commands.add("web_pane_get_anchor", CommandMode::Task, on_main(web_pane_get_anchor));
  commands.add("web_pane_seek_anchor", CommandMode::Task, on_main(web_pane_seek_anchor));
  commands.add("web_pane_capture_region", CommandMode::Task, on_main(web_pane_capture_region));
}

// Closes the views, then erases the entries, which frees the pane ids for the window's next page.
// The entries go even if the window is no longer found.
void close_panes_of_page(desktop::App& app, const std::string& window_label) {
  if (desktop::Window* window = app.window(window_label)) window->close_child_views();
  app.state<WebPaneRegistry>().close_panes_of_window(window_label);
}

}  // namespace velto::web_pane
