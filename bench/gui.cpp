// Toolkit costs on the headless platform: rich-text parsing, label layout and whole frames.
#include <string>

#include <benchmark/benchmark.h>

#include "Prototype/Gui/Gui.h"
#include "Prototype/Platform/RichText.h"
#include "Prototype/Platform/TestPlatform.h"

namespace {

using namespace Tinderbrisk::Prototype;

// Five lines with bold and two colour forms, eight hex digits and six, so one parse meets both tag
// kinds and both lengths.
const std::string Tooltip =
    "Floor\n<b>Vex (hero)</b>  HP 34/50\nSword (melee 9), Longbow (shoots 12, range 6)\n"
    "<color=#ffffff88>out of sight</color>\n<color=#ff6688>in the storm</color>";
// Used by the label layout benchmark and by the odd rows of Screen, so changing this text shifts
// both results.
const std::string Heading = "Equipped  <color=#ffffff88>(gives your stats - only the best of each kind counts)</color>";

void BM_RichTextParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Text::Parse(Tooltip, 17, false, Color::White(), true));
}
BENCHMARK(BM_RichTextParse);

// The platform and style are built before the loop, so only the layout call is timed.
void BM_WrappedLabelLayout(benchmark::State& state) {
    TestPlatform p;
    TextStyle s = Gui::DefaultLabel();
    s.FontSize = 17;
    s.WordWrap = true;
    for (auto _ : state) benchmark::DoNotOptimize(p.LayoutLabel({0, 0, 300, 200}, Heading, s));
}
BENCHMARK(BM_WrappedLabelLayout);

// A match-screen-sized pass: 40 labels (half rich, half wrapped), 24 fills, 20 buttons, one
// text field; one frame is a Layout and a Repaint pass.
struct Screen : App {
    Gui gui;
    std::string name = "Player";
    explicit Screen(Platform& p) : gui(p) {}
    // Makes 85 widget calls (24 + 40 + 20 + 1), and a frame's two passes double that to 170.
    void DrawGui() override {
        gui.SetScale(1.5f);
        TextStyle label = Gui::DefaultLabel();
        label.FontSize = 17;
        label.WordWrap = true;
        for (int i = 0; i < 24; ++i) gui.DrawRect({float(i * 10), 10, 8, 8}, {0.2f, 0.3f, 0.4f, 1});
        // Rows start 14 apart but are 24 high, so neighbours overlap by 10; the last starts at 30
        // + 39 * 14 = 576.
        for (int i = 0; i < 40; ++i)
            gui.Label({10, float(30 + i * 14), 600, 24}, i % 2 ? Heading : "Tick 42   Heroes 6   Storm r18", label);
        TextStyle button = Gui::DefaultButton();
        button.FontSize = 20;
        for (int i = 0; i < 20; ++i) gui.Button({700, float(30 + i * 30), 150, 26}, "Merge > Sword [F]", button);
        gui.TextField({900, 30, 300, 40}, name, 16);
    }
};

void BM_GuiFrame(benchmark::State& state) {
    TestPlatform p;
    p.SetScreen(1920, 1080);
    // Declared after the platform it refers to, so it is destroyed first.
    Screen screen(p);
    for (auto _ : state) p.RunFrame(screen);
    state.counters["commands"] = static_cast<double>(p.Commands().size());
}
BENCHMARK(BM_GuiFrame);

} // namespace
