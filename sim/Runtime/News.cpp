/*
 * Walks the world's shared log from a given index and picks out one player's text lines and
 * drawable hits; the overload returning a value wraps the one that refills the caller's lists.
 */
#include "sim/Runtime/News.h"

namespace Tinderbrisk::Sim {

namespace {

std::string SecondPerson(std::string text) {
    // The replacement is 8 characters, one longer than the match, so a match at 0 resumes the
    // search at 8.
    for (size_t at = text.find("You was"); at != std::string::npos; at = text.find("You was", at + 8))
        text.replace(at, 7, "You were");
    return text;
}

} // namespace

PlayerNews NewsFor(const World& w, const Unit* me, size_t from, const NewsOptions& options) {
    PlayerNews news;
    NewsFor(w, me, from, options, news.Log, news.Hits);
    return news;
}

void NewsFor(const World& w, const Unit* me, size_t from, const NewsOptions& options, std::vector<std::string>& log,
             std::vector<SeenHit>& hits) {
    hits.clear();
    size_t lines = 0;
    for (size_t i = from; i < w.Log.size(); ++i) {
        const GameEvent& e = w.Log[i];
        const bool mine = me != nullptr && (e.ActorId == me->Id || e.TargetId == me->Id);
        if (e.Kind == EventKind::Damage &&
            (options.SeeAll || mine || (me != nullptr && (w.CanSee(*me, e.From) || w.CanSee(*me, e.To)))))
            hits.push_back({e.From, e.To, e.Amount, e.Ranged, e.ActorId < 0});
        bool heroKill = false;
        if (e.Kind == EventKind::Kill) {
            const Unit* victim = w.Get(e.TargetId);
            heroKill = victim != nullptr && victim->IsHero();
        }
        // Separate from the hit test above: damage between two other units may be drawn yet adds
        // no line.
        if (!(mine || heroKill || e.Kind == EventKind::Zone || e.Kind == EventKind::Win)) continue;
        if (lines == log.size()) log.emplace_back();
        // Assigned, not constructed: the string keeps its memory from the line it held before.
        if (options.CalledYou) log[lines] = SecondPerson(e.Text);
        else log[lines] = e.Text;
        ++lines;
    }
    // Drops lines left from longer earlier news: 5 held and 2 written leaves 2.
    log.resize(lines);
}

} // namespace Tinderbrisk::Sim
