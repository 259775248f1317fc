/*
 * Walks the shared log once, testing each entry separately as a hit to draw and a line to read, so
 * one damage event can yield both, either or neither.
 */
#include "News.h"

namespace Tinderbrisk::Sim {

namespace {

std::string SecondPerson(std::string text) {
    // The replacement is 8 characters, so a match at 0 resumes at 8, just past it.
    for (size_t at = text.find("You was"); at != std::string::npos; at = text.find("You was", at + 8))
        text.replace(at, 7, "You were");
    return text;
}

} // namespace

PlayerNews NewsFor(const World& w, const Unit* me, size_t from, const NewsOptions& options) {
    PlayerNews news;
    for (size_t i = from; i < w.Log.size(); ++i) {
        const GameEvent& e = w.Log[i];
        const bool mine = me != nullptr && (e.ActorId == me->Id || e.TargetId == me->Id);
        // Sight is judged on the world as passed in, not as it was when the hit landed.
        if (e.Kind == EventKind::Damage &&
            (options.SeeAll || mine || (me != nullptr && (w.CanSee(*me, e.From) || w.CanSee(*me, e.To)))))
            news.Hits.push_back({e.From, e.To, e.Amount, e.Ranged, e.ActorId < 0});
        bool heroKill = false;
        if (e.Kind == EventKind::Kill) {
            const Unit* victim = w.Get(e.TargetId);
            heroKill = victim != nullptr && victim->IsHero();
        }
        if (mine || heroKill || e.Kind == EventKind::Zone || e.Kind == EventKind::Win)
            news.Log.push_back(options.CalledYou ? SecondPerson(e.Text) : e.Text);
    }
    return news;
}

} // namespace Tinderbrisk::Sim
