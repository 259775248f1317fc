/*
 * Turns a label's text into positioned runs in two stages. Measure parses the text into spans,
 * cuts them at newlines, fills lines either piece by piece or through Wrapper, and measures the
 * result; Arrange calls Measure with the padded width and places the pieces by the style's
 * alignment. The widths Wrapper sums up serve only to choose the breaks: MeasureLines replaces
 * them afterwards, because neighbouring pieces of one look have been merged by then and are
 * measured again as whole runs.
 */
#include "Prototype/Platform/TextLayout.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "Prototype/Platform/RichText.h"

namespace Tinderbrisk::Prototype::Text {

namespace {

bool SameLook(const Piece& a, const Piece& b) {
    return a.FontSize == b.FontSize && a.Bold == b.Bold && a.Color == b.Color;
}

// Keeps two rules for a line: no empty piece, and no two neighbours of the same look. BreakWord
// can therefore add single characters and still leave one run per look.
void Append(Line& line, const Piece& p) {
    if (p.Text.empty()) return;
    if (!line.Pieces.empty() && SameLook(line.Pieces.back(), p)) {
        line.Pieces.back().Text += p.Text;
    } else {
        line.Pieces.push_back(p);
    }
}

// Hard lines: every span split at '\n'.
std::vector<std::vector<Piece>> HardLines(const std::vector<Span>& spans) {
    // Starting with one line keeps hard.back() valid and gives text without any span one empty
    // line.
    std::vector<std::vector<Piece>> hard(1);
    for (const auto& s : spans) {
        std::size_t start = 0;
        while (true) {
            std::size_t nl = s.Text.find('\n', start);
            std::string part = s.Text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!part.empty()) hard.back().push_back({part, s.FontSize, s.Bold, s.Color});
            if (nl == std::string::npos) break;
            // The new line stays open for the next span, and stays empty if nothing follows: "a\n"
            // gives two lines.
            hard.emplace_back();
            start = nl + 1;
        }
    }
    return hard;
}

// Maximal runs of spaces and of non-spaces, each within one piece.
struct Atom {
    Piece P;
    bool Space;
};

// A word that changes look midway yields several non-space atoms in a row, which AddHardLine joins
// again. Only ' ' separates words; a tab belongs to the word around it.
std::vector<Atom> Atoms(const std::vector<Piece>& pieces) {
    std::vector<Atom> atoms;
    for (const auto& p : pieces) {
        std::size_t i = 0;
        while (i < p.Text.size()) {
            bool space = p.Text[i] == ' ';
            std::size_t j = i;
            while (j < p.Text.size() && (p.Text[j] == ' ') == space) ++j;
            atoms.push_back({Piece{p.Text.substr(i, j - i), p.FontSize, p.Bold, p.Color}, space});
            i = j;
        }
    }
    return atoms;
}

// Fills lines with the words of one hard line at a time, breaking where the width runs out.
class Wrapper {
public:
    Wrapper(std::vector<Line>& lines, float wrapWidth, const Metrics& metrics)
        : _lines(lines), _wrap(wrapWidth), _metrics(metrics) {}

    void AddHardLine(const std::vector<Piece>& pieces) {
        std::vector<Atom> atoms = Atoms(pieces);
        std::size_t a = 0;
        while (a < atoms.size()) {
            if (atoms[a].Space) {
                // Spaces at the start of a line are dropped; later ones wait until a word follows
                // them.
                if (!_line.Pieces.empty()) {
                    _pendingSpace.push_back(atoms[a].P);
                    _pendingSpaceWidth += Width(atoms[a].P);
                }
                ++a;
                continue;
            }
            std::vector<Piece> word;
            float wordWidth = 0;
            while (a < atoms.size() && !atoms[a].Space) {
                word.push_back(atoms[a].P);
                wordWidth += Width(atoms[a].P);
                ++a;
            }
            AddWord(word, wordWidth);
        }
        // Runs even when nothing was added, so an empty hard line still yields a line; trailing
        // spaces are discarded here.
        NewLine();
    }

private:
    float Width(const Piece& p) const { return _metrics.Run(p.Text, p.FontSize, p.Bold); }

    void NewLine() {
        _lines.push_back(std::move(_line));
        _line = Line{};
        _pendingSpace.clear();
        _pendingSpaceWidth = 0;
    }

    void AddWord(const std::vector<Piece>& word, float wordWidth) {
        // With a wrap of 100, a line of 60 and a space of 5, a word of 35 fits exactly and one of
        // 40 starts a new line. The check for pieces avoids an empty line before a first word.
        if (!_line.Pieces.empty() && _line.Width + _pendingSpaceWidth + wordWidth > _wrap) NewLine();
        // Tested after the possible NewLine, so an overlong word begins on a fresh line, where no
        // spaces can be pending.
        if (_line.Pieces.empty() && wordWidth > _wrap) {
            BreakWord(word);
            return;
        }
        for (const auto& sp : _pendingSpace) Append(_line, sp);
        _line.Width += _pendingSpaceWidth;
        _pendingSpace.clear();
        _pendingSpaceWidth = 0;
        for (const auto& wp : word) Append(_line, wp);
        _line.Width += wordWidth;
    }

    // A word wider than the line, broken between characters.
    void BreakWord(const std::vector<Piece>& word) {
        for (const auto& wp : word) {
            std::size_t i = 0;
            while (i < wp.Text.size()) {
                // The index returned must lie beyond i, or this loop would not advance.
                std::size_t j = Utf8NextBoundary(wp.Text, i);
                Piece ch{wp.Text.substr(i, j - i), wp.FontSize, wp.Bold, wp.Color};
                float cw = Width(ch);
                // A character wider than the wrap still goes on an empty line, so each pass places
                // one. Characters 4 wide in a wrap of 10 go two to a line, as a third would reach
                // 12.
                if (!_line.Pieces.empty() && _line.Width + cw > _wrap) NewLine();
                Append(_line, ch);
                _line.Width += cw;
                i = j;
            }
        }
    }

    std::vector<Line>& _lines;
    float _wrap;
    const Metrics& _metrics;
    Line _line;
    std::vector<Piece> _pendingSpace; // spaces kept only when a word follows on the same line
    float _pendingSpaceWidth = 0;
};

// Final measures: each piece as one run, line height from its tallest piece.
void MeasureLines(std::vector<Line>& lines, const TextStyle& style, const Metrics& metrics) {
    float baseHeight = metrics.Line(style.FontSize, style.Bold);
    for (auto& line : lines) {
        line.Width = 0;
        // A line with pieces starts from 0, so text smaller than the style's font gives a lower
        // line.
        line.Height = line.Pieces.empty() ? baseHeight : 0;
        for (auto& p : line.Pieces) {
            p.Width = metrics.Run(p.Text, p.FontSize, p.Bold);
            p.Height = metrics.Line(p.FontSize, p.Bold);
            line.Width += p.Width;
            line.Height = std::max(line.Height, p.Height);
        }
    }
}

// Lays out spans into lines. wrapWidth <= 0 means no wrapping. All sizes in local units.
std::vector<Line> LayoutLines(const std::vector<Span>& spans, const TextStyle& style, float wrapWidth,
                              const Metrics& metrics) {
    std::vector<Line> lines;
    Wrapper wrapper(lines, wrapWidth, metrics);
    for (auto& pieces : HardLines(spans)) {
        // Without wrapping, leading and trailing spaces stay and count in the width.
        if (wrapWidth > 0) {
            wrapper.AddHardLine(pieces);
            continue;
        }
        Line line;
        for (auto& p : pieces) Append(line, p);
        lines.push_back(std::move(line));
    }
    MeasureLines(lines, style, metrics);
    return lines;
}

} // namespace

Block Measure(std::string_view text, const TextStyle& style, float wrapWidth, const Metrics& metrics) {
    Block b;
    auto spans = Parse(text, style.FontSize, style.Bold, style.TextColor, style.RichText);
    b.Lines = LayoutLines(spans, style, wrapWidth, metrics);
    for (auto& l : b.Lines) {
        b.Width = std::max(b.Width, l.Width);
        b.Height += l.Height;
    }
    return b;
}

std::vector<TextRun> Arrange(Rect r, std::string_view text, const TextStyle& style, const Metrics& metrics) {
    const Insets& pad = style.Padding;
    Rect content{r.X + pad.Left, r.Y + pad.Top, r.Width - pad.Left - pad.Right, r.Height - pad.Top - pad.Bottom};
    // LayoutLines takes 0 as no wrapping, so a label whose padding uses up its width gets a tiny
    // positive wrap instead.
    float wrap = style.WordWrap ? std::max(1e-3f, content.Width) : 0;
    Block m = Measure(text, style, wrap, metrics);

    // The alignment's value counts row by row: 5 gives column 2 and row 1, middle right.
    int column = static_cast<int>(style.Alignment) % 3; // left, centre, right
    int row = static_cast<int>(style.Alignment) / 3;    // upper, middle, lower
    float y = content.Y;
    // Text taller than the content gives a negative offset and sticks out equally above and below.
    if (row == 1) y = content.Y + (content.Height - m.Height) / 2;
    if (row == 2) y = content.YMax() - m.Height;

    std::vector<TextRun> runs;
    for (const auto& line : m.Lines) {
        float x = content.X;
        // Uses the line's own width, not the block's, so each line is centred by itself.
        if (column == 1) x = content.X + (content.Width - line.Width) / 2;
        if (column == 2) x = content.XMax() - line.Width;
        for (const auto& p : line.Pieces) {
            // Pieces of one line share their bottom, which keeps mixed sizes on a common base.
            runs.push_back(
                {p.Text, p.FontSize, p.Bold, p.Color, Rect{x, y + line.Height - p.Height, p.Width, p.Height}});
            x += p.Width;
        }
        y += line.Height;
    }
    return runs;
}

} // namespace Tinderbrisk::Prototype::Text
