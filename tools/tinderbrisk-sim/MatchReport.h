#pragma once
// What `tinderbrisk-sim match` and `replay` print: the log and a results table, or one JSON object.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/match-runner/HeadlessMatch.h"

namespace Tinderbrisk::Tools {

// A JSON string literal: quotes, backslashes and control characters escaped; other bytes as they are.
std::string JsonString(const std::string& text);

// Writes the report of a world as it was created, played to its end by playToEnd; heroes gives the kits.
void ReportJson(Sim::World& world, const std::function<void()>& playToEnd, std::ostream& out);
void ReportText(Sim::World& world, const std::function<void()>& playToEnd, const std::vector<Sim::HeroSpec>& heroes,
                std::ostream& out);

// Runs the match to its end and writes its report.
void RunMatchJson(HeadlessMatch& match, std::ostream& out);
void RunMatchText(HeadlessMatch& match, std::ostream& out);

} // namespace Tinderbrisk::Tools
