// The browser platform's reading of the page: its address as a command line, its insets as the safe
// area, its key names as key codes. Plain functions, so every build checks them.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "Prototype/Platform/WebPlatform.Page.h"

using namespace Tinderbrisk::Prototype;

namespace {

// One row of the address table. The argument list is compared whole, so an extra, missing or
// reordered argument fails the case.
struct AddressCase {
    // Doubles as the suffix of the generated test's name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* Name;
    const char* Address;
    std::vector<std::string> Args;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AddressCase. Without it a failing case is printed as raw bytes.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.Name; }

class WebPageAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebPageAddress, GivesTheCommandLine) {
    EXPECT_EQ(WebArguments(GetParam().Address), GetParam().Args) << GetParam().Address;
}

// Without a usable server parameter the server is built from the page's own host: http gives ws,
// https gives wss, the port stays, and path, query and credentials give way to /ws. A server
// parameter is passed on as written, percent signs included. A file page has no host and so gets
// no -server, and "nettest=1" does not count as the bare "nettest".
INSTANTIATE_TEST_SUITE_P(
    Web, WebPageAddress,
    ::testing::Values(
        AddressCase{"OwnHostPlain", "http://example.test:7420/", {"-server", "ws://example.test:7420/ws"}},
        AddressCase{"OwnHostSecure", "https://play.example.test/index.html", {"-server", "wss://play.example.test/ws"}},
        AddressCase{"OwnHostIpv6", "http://[::1]:7420/?debug=end", {"-server", "ws://[::1]:7420/ws"}},
        AddressCase{"CredentialsDropped", "http://u:p@host.test/", {"-server", "ws://host.test/ws"}},
        AddressCase{"ServerKeptEncoded",
                    "http://a.test/?server=ws%3A%2F%2F127.0.0.1%3A9%2Fws&x=1",
                    {"-server", "ws%3A%2F%2F127.0.0.1%3A9%2Fws"}},
        AddressCase{"NettestAndServer",
                    "http://a.test/?nettest&server=ws://b.test/ws",
                    {"-nettest", "-server", "ws://b.test/ws"}},
        AddressCase{"FirstServerCounts", "http://a.test/?server=ws://b/ws&server=ws://c/ws", {"-server", "ws://b/ws"}},
        AddressCase{"EmptyServerMeansOwnHost", "http://a.test/?server=", {"-server", "ws://a.test/ws"}},
        AddressCase{"FragmentIgnored", "http://a.test/#?nettest", {"-server", "ws://a.test/ws"}},
        AddressCase{"NoShotInThePage", "http://a.test/?shot=x.png&-shot&nettest=1", {"-server", "ws://a.test/ws"}},
        AddressCase{"FilePageHasNoServer", "file:///tmp/index.html?nettest", {"-nettest"}},
        AddressCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The table above is registered as Web/WebPageAddress, so this plain test can use the same suite
// name without a clash.
TEST(WebPageAddress, QueryPartsAreMatchedWhole) {
    struct Case {
        const char* Address;
        const char* Part;
        bool Has;
    };
    // A part counts only between the question mark, the ampersands and the fragment. A longer word
    // around it, the path, or a question mark after the # does not match, and an empty part is not
    // found in an empty query.
    const Case cases[] = {
        {"http://a.test/?debug=labels", "debug=labels", true},
        {"http://a.test/?server=ws://b/ws&debug=labels&nettest", "debug=labels", true},
        {"http://a.test/?debug=labelsx", "debug=labels", false},
        {"http://a.test/?xdebug=labels", "debug=labels", false},
        {"http://a.test/debug=labels", "debug=labels", false},
        {"http://a.test/#?debug=labels", "debug=labels", false},
        {"http://a.test/?a#debug=labels", "debug=labels", false},
        {"http://a.test/?", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(WebQueryHas(c.Address, c.Part), c.Has) << c.Address << " " << c.Part;
}

// The insets are passed in the order top, right, bottom, left, in CSS pixels, while the screen
// size and the result are in device pixels.
TEST(WebSafeArea, InsetsTimesThePixelRatioFromTheBottomLeft) {
    // A phone held upright: 390 x 844 CSS pixels at ratio 3, a notch on top, a bar below.
    const Rect r = WebSafeArea(1170, 2532, 3.0, 47, 0, 34, 0);
    // The bottom inset becomes Y, as the origin is at the bottom left: 34 x 3 = 102. The top one,
    // 47 x 3 = 141, only shortens the height, to 2289.
    EXPECT_EQ(r, (Rect{0, 102, 1170, 2532 - 141 - 102}));
    // Sideways: insets at the sides.
    EXPECT_EQ(WebSafeArea(2532, 1170, 3.0, 0, 47, 21, 47), (Rect{141, 63, 2532 - 282, 1170 - 63}));
    EXPECT_EQ(WebSafeArea(1280, 720, 1.0, 0, 0, 0, 0), (Rect{0, 0, 1280, 720}));
}

TEST(WebSafeArea, NonsenseInsetsCountAsNone) {
    const Rect whole{0, 0, 800, 600};
    // Negative insets must not grow the area past the screen.
    EXPECT_EQ(WebSafeArea(800, 600, 1.0, -5, -1, -2, -3), whole);
    // Each inset alone would fit, but 400 + 300 is more than the height of 600 and would leave a
    // negative one, so the whole screen is given.
    EXPECT_EQ(WebSafeArea(800, 600, 1.0, 400, 0, 300, 0), whole);
    EXPECT_EQ(WebSafeArea(800, 600, 0.0, 10, 0, 0, 0), (Rect{0, 0, 800, 590})); // a ratio of 0 reads as 1
    EXPECT_EQ(WebSafeArea(800, 600, 1.0, std::numeric_limits<double>::infinity(), 0, 0, 0), whole);
}

// Key is what the press types in the player's layout and Code names the key's place on the
// keyboard; the expected code depends on both.
struct KeyCase {
    const char* Key;
    const char* Code;
    KeyCode Expected;
};

TEST(WebKeys, PageKeyNamesGiveTheDesktopKeyCodes) {
    // A Latin letter in Key wins over the position, while digits and the number pad go by Code:
    // "!" on Digit1 is still Digit1, and "Enter" on NumpadEnter stays apart from Return. A key
    // without a match gives Other, as F13 does.
    const KeyCase cases[] = {
        {"a", "KeyA", KeyCode::A},
        {"Q", "KeyQ", KeyCode::Q},
        {"a", "KeyQ", KeyCode::A}, // a French layout: the key reads as the letter on it
        {"ф", "KeyA", KeyCode::A}, // a Cyrillic layout: letter keys by position
        {"!", "Digit1", KeyCode::Digit1},
        {"0", "Digit0", KeyCode::Digit0},
        {"7", "Numpad7", KeyCode::Keypad7},
        {"Enter", "NumpadEnter", KeyCode::KeypadEnter},
        {"+", "NumpadAdd", KeyCode::KeypadPlus},
        {"-", "NumpadSubtract", KeyCode::KeypadMinus},
        {" ", "Space", KeyCode::Space},
        {"Enter", "Enter", KeyCode::Return},
        {"Escape", "Escape", KeyCode::Escape},
        {"Tab", "Tab", KeyCode::Tab},
        {"Backspace", "Backspace", KeyCode::Backspace},
        {"Delete", "Delete", KeyCode::Delete},
        {"ArrowLeft", "ArrowLeft", KeyCode::Left},
        {"ArrowDown", "ArrowDown", KeyCode::Down},
        {"F1", "F1", KeyCode::F1},
        {"F12", "F12", KeyCode::F12},
        {"F13", "F13", KeyCode::Other},
        {"=", "Equal", KeyCode::Equals},
        {"/", "Slash", KeyCode::Slash},
        {"Shift", "ShiftLeft", KeyCode::Other},
        {"Dead", "BracketLeft", KeyCode::Other},
        {"", "", KeyCode::Other},
    };
    for (const KeyCase& c : cases) EXPECT_EQ(WebKeyCode(c.Key, c.Code), c.Expected) << c.Key << " " << c.Code;
}

// A held key that repeats is useful for deleting or moving the cursor, but a repeated Space or
// letter would fire its game action again and again.
TEST(WebKeys, OnlyEditingKeysRepeat) {
    EXPECT_TRUE(WebKeyRepeats(KeyCode::Backspace));
    EXPECT_TRUE(WebKeyRepeats(KeyCode::Left));
    EXPECT_FALSE(WebKeyRepeats(KeyCode::Space));
    EXPECT_FALSE(WebKeyRepeats(KeyCode::A));
}

} // namespace
