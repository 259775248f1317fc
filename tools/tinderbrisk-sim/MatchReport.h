#pragma once
// What `tinderbrisk-sim match` prints: the log and a results table, or one JSON object.

#include <ostream>
#include <string>

#include "HeadlessMatch.h"

namespace Tinderbrisk::Tools {

// A JSON string literal: quotes, backslashes and control characters escaped; other bytes as they are.
std::string JsonString(const std::string& text);

// Runs the match to its end and writes its report.
void RunMatchJson(HeadlessMatch& match, std::ostream& out);
void RunMatchText(HeadlessMatch& match, std::ostream& out);

} // namespace Tinderbrisk::Tools
