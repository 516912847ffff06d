// The chance that a wrong file passes --check: a file of random bytes, one
// that is neither the original nor the patched file, given the verdict that
// the offsets of n entries hold none of their new bytes (it fits) or all of
// them (it is applied). As text, for the message that gives the verdict.
#ifndef BRENVOLD_CHANCE_H
#define BRENVOLD_CHANCE_H

#include <cstddef>
#include <cstdint>

#include "patch_apply.h"

// Room for the longest text, "about 1 in 999000000000000", and its zero.
constexpr std::size_t chance_text_size = 32;

// Writes into `text` the chance that a wrong file of random bytes gets
// `verdict` (Fit::fits, or Fit::applied) from a patch of `entries`
// entries, at least one: a percentage with one decimal down to 1 %
// ("about 99.6 %"), then "about 1 in N" with N to three figures, and
// "below 1 in 10^15" past that.
void wrong_file_chance(std::uint64_t entries, Fit verdict, char (&text)[chance_text_size]);

#endif
