// What a player is told to do about a failure, by who can mend it.
#pragma once

#include <string>

#include "fetch_types.h"

// Where only the operator can mend a failure: said in place of running the
// updater again, which cannot help.
extern const char kTellTheOperator[];

// The closing line for a failure that `remedy` mends: `run_again` or
// `run_again_later` (what the player does), or kTellTheOperator.
std::string describe_remedy(fault_remedy remedy, std::string run_again, std::string run_again_later);
