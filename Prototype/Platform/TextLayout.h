// Text layout: a label's text (rich tags parsed by RichText) broken into lines and positioned runs,
// measured through the backend's font metrics. Shared by every platform through DrawCore.
//
// Lines break at every '\n'. With a wrap width, words (maximal runs of non-space characters, across
// changes of look) move to the next line when they do not fit; spaces stay only between words of one
// line; a word wider than the line is broken between characters. A line is as high as its tallest
// run (an empty one as the style's font), and the runs of a line share their bottom.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Prototype/Platform/GuiTypes.h"

namespace Tinderbrisk::Prototype::Text {

// Font metrics in local units: the width of one run without tags and the height of a line.
struct Metrics {
    std::function<float(std::string_view utf8, float fontSize, bool bold)> Run;
    std::function<float(float fontSize, bool bold)> Line;
};

// A run of text in one look, with its width and line height once measured (local units).
struct Piece {
    std::string Text;
    float FontSize;
    bool Bold;
    Prototype::Color Color;
    float Width = 0, Height = 0;
};

struct Line {
    std::vector<Piece> Pieces;
    float Width = 0, Height = 0;
};

struct Block {
    std::vector<Line> Lines;
    float Width = 0, Height = 0; // of the widest line; of all lines
};

// The text's lines, wrapped to wrapWidth (0 or less: no wrapping).
Block Measure(std::string_view text, const TextStyle& style, float wrapWidth, const Metrics& metrics);

// The runs of a label in rectangle r (local units), aligned and padded as the style says.
std::vector<TextRun> Arrange(Rect r, std::string_view text, const TextStyle& style, const Metrics& metrics);

} // namespace Tinderbrisk::Prototype::Text
