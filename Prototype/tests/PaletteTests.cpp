// The colour-blind scheme: every pair of fills the game must tell apart stays apart for each of
// the three kinds of dichromacy. Each colour is seen as such an eye sees it (Machado, Oliveira and
// Fernandes 2009, severity 1, applied to linear RGB), and the pair's difference measured in
// CIEDE2000 must be at least 15. Each pair's figures are printed. The standard scheme is measured
// too, to show the test can fail: its heroes and its storm do not pass.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Prototype/Palette.h"
#include "Prototype/PrototypeGame.h"
#include "Prototype/tests/GameTestHelpers.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;
using Matrix = std::array<std::array<double, 3>, 3>;

struct Eye {
    const char* Name;
    Matrix M;
};

const Eye Eyes[] = {
    {"protanopia",
     {{{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}}},
    {"deuteranopia",
     {{{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}}},
    {"tritanopia",
     {{{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.303900}}}},
};

struct Lab {
    double L, A, B;
};

double Linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// sRGB (0..1) as `eye` sees it, in CIELAB (D65).
Lab Seen(Color c, const Matrix& eye) {
    const std::array<double, 3> in{Linear(c.R), Linear(c.G), Linear(c.B)};
    std::array<double, 3> l{};
    for (std::size_t i = 0; i < 3; ++i) {
        double v = 0;
        for (std::size_t j = 0; j < 3; ++j) v += eye[i][j] * in[j];
        l[i] = std::clamp(v, 0.0, 1.0);
    }
    const double x = (0.4124564 * l[0] + 0.3575761 * l[1] + 0.1804375 * l[2]) / 0.95047;
    const double y = 0.2126729 * l[0] + 0.7151522 * l[1] + 0.0721750 * l[2];
    const double z = (0.0193339 * l[0] + 0.1191920 * l[1] + 0.9503041 * l[2]) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double Deg(double r) { return r * 180 / 3.14159265358979323846; }
double Rad(double d) { return d * 3.14159265358979323846 / 180; }

// CIEDE2000 (Sharma, Wu and Dalal 2005), kL = kC = kH = 1.
double DeltaE2000(Lab p, Lab q) {
    const double c1 = std::hypot(p.A, p.B), c2 = std::hypot(q.A, q.B), cm = (c1 + c2) / 2;
    const double g = 0.5 * (1 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7))));
    const double a1 = (1 + g) * p.A, a2 = (1 + g) * q.A;
    const double c1p = std::hypot(a1, p.B), c2p = std::hypot(a2, q.B);
    auto hue = [](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        const double h = Deg(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(p.B, a1), h2 = hue(q.B, a2);
    const double dL = q.L - p.L, dC = c2p - c1p;
    double dh = 0;
    if (c1p * c2p != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        else if (dh < -180) dh += 360;
    }
    const double dH = 2 * std::sqrt(c1p * c2p) * std::sin(Rad(dh / 2));
    const double lm = (p.L + q.L) / 2, cmp = (c1p + c2p) / 2;
    double hm = h1 + h2;
    if (c1p * c2p != 0) {
        if (std::abs(h1 - h2) <= 180) hm = (h1 + h2) / 2;
        else hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(Rad(hm - 30)) + 0.24 * std::cos(Rad(2 * hm)) +
                     0.32 * std::cos(Rad(3 * hm + 6)) - 0.20 * std::cos(Rad(4 * hm - 63));
    const double dTheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double rc = 2 * std::sqrt(std::pow(cmp, 7) / (std::pow(cmp, 7) + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * std::pow(lm - 50, 2) / std::sqrt(20 + std::pow(lm - 50, 2));
    const double sc = 1 + 0.045 * cmp, sh = 1 + 0.015 * cmp * t;
    const double rt = -std::sin(Rad(2 * dTheta)) * rc;
    return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) + rt * (dC / sc) * (dH / sh));
}

// The published test pairs of CIEDE2000: the formula is the one the figures below come from.
TEST(DeltaE2000, GivesThePublishedValues) {
    struct Case {
        Lab P, Q;
        double E;
    };
    const Case cases[] = {
        {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
        {{50, -1.3802, -84.2814}, {50, 0, -82.7485}, 1.0000},
        {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
        {{50, 2.5, 0}, {50, 0, -2.5}, 4.3065},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(DeltaE2000(c.P, c.Q), c.E, 1e-4);
        EXPECT_NEAR(DeltaE2000(c.Q, c.P), c.E, 1e-4);
    }
}

struct Fill {
    std::string Name;
    Color C;
};

// The pairs the game must tell apart: the units' bodies among themselves, the item lines among
// themselves, and every cell inside the zone against the same cell outside (seen, remembered and
// never seen; both squares of the checker outside).
std::vector<std::pair<Fill, Fill>> PairsOf(Palette::Scheme s) {
    std::vector<std::pair<Fill, Fill>> out;
    auto allPairs = [&out](const std::vector<Fill>& fills) {
        for (std::size_t i = 0; i < fills.size(); ++i)
            for (std::size_t j = i + 1; j < fills.size(); ++j) out.emplace_back(fills[i], fills[j]);
    };
    using B = Palette::Body;
    allPairs({{"own hero", Palette::BodyFill(B::Mine, s)},
              {"other hero", Palette::BodyFill(B::Hero, s)},
              {"wolf", Palette::BodyFill(B::Wolf, s)},
              {"bandit", Palette::BodyFill(B::Bandit, s)},
              {"brute", Palette::BodyFill(B::Brute, s)}});
    std::vector<Fill> lines;
    for (const ItemLine l : {ItemLine::Blade, ItemLine::Bow, ItemLine::Armor, ItemLine::Boots, ItemLine::Light,
                             ItemLine::Potion, ItemLine::Wildcard})
        lines.push_back({std::string(ToString(l)), Palette::Line(l, s)});
    allPairs(lines);
    for (const Terrain t : {Terrain::Floor, Terrain::Wall, Terrain::Bush, Terrain::LowWall, Terrain::High})
        for (const bool seen : {true, false})
            for (const bool odd : {false, true}) {
                const std::string name = std::string(ToString(t)) + (seen ? ", seen" : ", remembered");
                out.push_back({{name + " inside", Palette::MapCell(t, true, seen, true, odd, s)},
                               {name + (odd ? " outside (checker)" : " outside"),
                                Palette::MapCell(t, true, seen, false, odd, s)}});
            }
    for (const bool odd : {false, true})
        out.push_back({{"unseen inside", Palette::MapCell(Terrain::Floor, false, false, true, odd, s)},
                       {odd ? "unseen outside (checker)" : "unseen outside",
                        Palette::MapCell(Terrain::Floor, false, false, false, odd, s)}});
    return out;
}

// The least difference of each pair over the three eyes, each printed.
double WorstPair(Palette::Scheme s, bool print) {
    double worst = 1e9;
    for (const auto& [a, b] : PairsOf(s)) {
        std::string line = a.Name + " / " + b.Name + ":";
        for (const Eye& eye : Eyes) {
            const double e = DeltaE2000(Seen(a.C, eye.M), Seen(b.C, eye.M));
            worst = std::min(worst, e);
            char buf[64];
            std::snprintf(buf, sizeof buf, " %s %.1f", eye.Name, e);
            line += buf;
        }
        if (print) std::printf("  %s\n", line.c_str());
    }
    return worst;
}

TEST(ColourBlindPalette, EveryPairDiffersByAtLeast15ForEachDichromacy) {
    std::printf("colour-blind scheme, CIEDE2000 of each pair as each eye sees it:\n");
    const double worst = WorstPair(Palette::Scheme::ColourBlind, true);
    std::printf("least: %.1f\n", worst);
    EXPECT_GE(worst, 15.0);
    for (const auto& [a, b] : PairsOf(Palette::Scheme::ColourBlind))
        for (const Eye& eye : Eyes)
            EXPECT_GE(DeltaE2000(Seen(a.C, eye.M), Seen(b.C, eye.M)), 15.0)
                << a.Name << " / " << b.Name << ", " << eye.Name;
}

// The same measure fails the standard colours (the storm's tint and the heroes' red and cyan come
// near for some eyes): the test tells a poor palette from a good one.
TEST(ColourBlindPalette, TheStandardColoursDoNotPass) {
    const double worst = WorstPair(Palette::Scheme::Standard, false);
    std::printf("standard scheme, least: %.1f\n", worst);
    EXPECT_LT(worst, 15.0);
}

// The setting is kept: stored as "colours", read back by the next game, and the map, the units and
// the tiles are drawn in it.
struct Colours : GameFixture {};

TEST_F(Colours, TheSchemeIsStoredAndDrawn) {
    T::Choose(Game(), [](PrototypeGame::Choices& c) { c.Colours = Palette::Scheme::ColourBlind; });
    Frame(); // the setup screen stores what changed
    EXPECT_EQ(P.Settings().at("colours"), "1");
    PrototypeGame again(P);
    P.Start(again);
    EXPECT_EQ(again.Settings().Colours, Palette::Scheme::ColourBlind);

    Game().StartMatch(424242);
    ClearBoard();
    SetSlot(SlotRef::Pack(0), Tile(ItemLine::Boots, 1));
    Repaint();
    EXPECT_FALSE(QuadsOf(Palette::Line(ItemLine::Boots, Palette::Scheme::ColourBlind)).empty());
    EXPECT_TRUE(QuadsOf(PrototypeGame::LineColor(ItemLine::Boots)).empty());
    EXPECT_FALSE(QuadsOf(Palette::BodyFill(Palette::Body::Mine, Palette::Scheme::ColourBlind)).empty());
}

} // namespace
} // namespace Tinderbrisk::Prototype
