// Test support: finding the front end's entry chunks among the files the host
// embeds, so a page script can import the very module the app runs.
#pragma once

#include <string>

namespace velto::test {

// The path of /assets/<prefix>-<hash>.js, or "" when the build has none.
std::string embedded_chunk(const std::string& prefix);

// The start of a page script on the app's own page: `until(check, what, tries)`,
// then waits for the shell and the library, with `useVelStore`,
// `flushPersistence` and `store()` from the app's store chunk, and
// `readAll(table)`, the rows of a table of the page's database.
std::string app_store_prelude();
// The same, importing the chunk the JavaScript expression `chunk` names (for a
// probe with a front end of its own).
std::string app_store_prelude_importing(const std::string& chunk);

// Helpers of page scripts that steer the test's input: `mark(name, data)`,
// `visible(el)`, `byText(text, selector)`, `screenBox(el)`, `centreOf(el)` (in
// screen pixels, for XTest) and `inkPixels(element, hex)`, the pixels of the
// element's canvases within a few steps of a colour.
std::string page_input_helpers();

// `frame()`, two painted frames; `settled()`, once every running transition
// that ends has ended and a frame is painted; `steady(el, what)`, once the
// element has kept its place for half a second.
std::string page_settle_helpers();

}  // namespace velto::test
