/*
 * Finds the font size at which a text fits its box, and cuts the text when even the least size is
 * too large. Of looks in the cache first; on a miss it shrinks by whole steps, then searches for
 * the longest cut, testing each try with Fits. Cached fits hold for one scale and one font
 * generation.
 */
#include "Prototype/TextFitCache.h"

#include "Prototype/Platform/RichText.h"

namespace Tinderbrisk::Prototype {

bool TextFitCache::Fits(std::string_view text, const TextStyle& style, Rect box) {
    // Tolerates float rounding, so a text that fills its box exactly still fits.
    constexpr float slack = 0.01f;
    if (!style.WordWrap) {
        const Vec2 size = _gui.CalcSize(text, style);
        return size.X <= box.Width + slack && size.Y <= box.Height + slack;
    }
    if (_gui.CalcHeight(text, style, box.Width) > box.Height + slack) return false;
    // Wrapping breaks between words only: each word must fit the width by itself.
    TextStyle one = style;
    one.WordWrap = false;
    const float room = box.Width - style.Padding.Left - style.Padding.Right + one.Padding.Left + one.Padding.Right;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find_first_of(" \n", from);
        if (end == std::string_view::npos) end = text.size();
        if (end > from && _gui.CalcSize(text.substr(from, end - from), one).X > room + slack) return false;
        from = end + 1;
    }
    return true;
}

namespace {

// The key compares raw bytes, so T must be plain data without pointers.
template <typename T>
void AppendBytes(std::string& key, const T& v) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The first `visible` characters of text, with every tag before the cut kept (tags left open apply
// to the end, so the cut part keeps its looks).
std::string CutAfter(std::string_view text, std::size_t visible, bool rich) {
    std::size_t i = 0, n = 0;
    while (i < text.size()) {
        // A '<' counts as a tag only if a '>' follows before another '<'; otherwise it is a
        // visible character. Tags are passed before the count is checked, so those right at the
        // cut stay: 3 characters of "<b>abc</b>" keep the closing tag, 2 give "<b>ab".
        if (rich && text[i] == '<') {
            const std::size_t close = text.find('>', i + 1), open = text.find('<', i + 1);
            if (close != std::string_view::npos && (open == std::string_view::npos || close < open)) {
                i = close + 1;
                continue;
            }
        }
        if (n == visible) break;
        i = Text::Utf8NextBoundary(text, i);
        ++n;
    }
    std::string out(text.substr(0, i));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::size_t VisibleLength(std::string_view text, bool rich) {
    return rich ? Text::Utf8Length(Text::StripTags(text)) : Text::Utf8Length(text);
}

} // namespace

const TextFit& TextFitCache::Of(std::string_view text, const TextStyle& base, Rect box, float minSize) {
    // Fitting measures the text at every size it tries; the screens fit the same texts every frame.
    if (_scale != _gui.Scale() || _fonts != _platform.FontGeneration()) {
        _fits.clear();
        _scale = _gui.Scale();
        _fonts = _platform.FontGeneration();
    }
    // Holds what the fit depends on. The box's position is left out, so equal boxes elsewhere
    // share a fit. The text comes last, after parts of fixed size, so two different inputs cannot
    // run together into one key.
    _key.clear();
    AppendBytes(_key, base.FontSize);
    AppendBytes(_key, minSize);
    AppendBytes(_key, box.Width);
    AppendBytes(_key, box.Height);
    AppendBytes(_key, base.Padding);
    const char flags[] = {static_cast<char>(base.Bold), static_cast<char>(base.WordWrap),
                          static_cast<char>(base.RichText)};
    _key.append(flags, sizeof flags);
    _key.append(text);
    if (const auto it = _fits.find(_key); it != _fits.end()) return it->second;

    TextFit fit;
    TextStyle s = base;
    bool fits = Fits(text, s, box);
    // From 20 down to 8 the last size tried is 8; from 20.5 it is 8.5. A base size already below
    // minSize is kept.
    while (!fits && s.FontSize - 1 >= minSize) {
        s.FontSize -= 1;
        fits = Fits(text, s, box);
    }
    fit.Size = s.FontSize;
    if (!fits) {
        // The most characters that fit before the "…".
        static constexpr std::string_view ellipsis = "\u2026";
        std::size_t lo = 0, hi = VisibleLength(text, base.RichText);
        while (lo < hi) {
            // Rounded up so that the range shrinks: with lo 3 and hi 4, mid is 4, where rounding
            // down would repeat 3 forever. A cut to 0 characters is never tested, so the bare "…"
            // is the answer when nothing longer fits.
            const std::size_t mid = (lo + hi + 1) / 2;
            if (Fits(CutAfter(text, mid, base.RichText).append(ellipsis), s, box)) lo = mid;
            else hi = mid - 1;
        }
        fit.Cut = true;
        fit.Text = CutAfter(text, lo, base.RichText).append(ellipsis);
    }
    if (!base.WordWrap) fit.Width = _gui.CalcSize(fit.Cut ? std::string_view(fit.Text) : text, s).X;
    // Clearing ends the references handed out earlier, so callers must not keep one across a later
    // call; plain insertion leaves them valid.
    if (_fits.size() >= MaxFits) _fits.clear();
    return _fits.emplace(_key, std::move(fit)).first->second;
}

} // namespace Tinderbrisk::Prototype
