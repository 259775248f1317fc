// What the browser platform reads from the page, as plain functions: built in every build so that
// the desktop's tests check them too. No Emscripten here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Prototype/Platform/GuiTypes.h"

namespace Tinderbrisk::Prototype {

// What the page address's query string stands for, as a desktop's command line would say it:
// "server=ADDRESS" gives "-server ADDRESS" (still percent-encoded: the client decodes it), "nettest"
// gives "-nettest"; anything else ("debug=end" included, which the game reads from the page address)
// gives nothing. Without "server=" the page's own host serves: ws:// for an http:// page, wss:// for
// an https:// one, path /ws.
std::vector<std::string> WebArguments(std::string_view pageAddress);

// Whether the page address's query string has this part exactly ("debug=labels" in "?a&debug=labels").
bool WebQueryHas(std::string_view pageAddress, std::string_view part);

// The safe area (pixels, origin bottom-left, y up) of a screen of width x height pixels whose page
// insets are the given CSS pixels at the given device pixel ratio.
Rect WebSafeArea(int width, int height, double dpr, double top, double right, double bottom, double left);

// A key press by the page's KeyboardEvent.key and .code.
KeyCode WebKeyCode(std::string_view key, std::string_view code);
// Keys whose held-down repeats count as presses (editing and moving the caret), as on the desktop.
bool WebKeyRepeats(KeyCode k);

} // namespace Tinderbrisk::Prototype
