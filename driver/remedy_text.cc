/*
 * Picks the closing sentence for a fault's remedy: one of the caller's two texts, or
 * kTellTheOperator when only the operator can mend it.
 */
#include "remedy_text.h"

const char kTellTheOperator[] =
    "This is a fault of the update server that only the game's operator can mend: please tell them.";

std::string describe_remedy(fault_remedy remedy, std::string run_again, std::string run_again_later) {
  switch (remedy) {
    case fault_remedy::run_again: return run_again;
    case fault_remedy::run_again_later: return run_again_later;
    case fault_remedy::tell_operator: return kTellTheOperator;
  }
  return run_again;
}
