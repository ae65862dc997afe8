// What a report message that stopped the run means, in a person's words,
// and what to do about it.
#include <string>
#include <string_view>

#include "html/html.h"

namespace talvoren::html {
namespace {

// Turns the report message a run stopped with into advice written as HTML. The message goes
// through a chain of tests, some on its opening words and some on a phrase anywhere in it, and the
// first match returns its text. The storage message, tested first, also reads numbers from the
// run; the other texts are fixed. An opening matches only when it is there in full, so a message
// shorter than the words looked for falls through.
bool begins(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string stop_explanation(const result::RunResult& run) {
  const std::string_view m = run.message;
  if (begins(m, "CORE REQUESTED EXCEEDS LIMITS")) {
    std::string why = "The problem needs more work space than the run was given";
    // The storage record and its capacity may each be absent, which gives three openings. With
    // 5000 reals needed and a capacity of 3000 the text names both; without a capacity it blames
    // the machine; without a record the general sentence above stays.
    if (run.storage) {
      why = "The problem needs " + std::to_string(run.storage->reals) + " reals of work space";
      why += run.storage->capacity ? ", more than the " + std::to_string(*run.storage->capacity) +
                                         " reals of the work array this run was given (<code>--capacity</code>)"
                                   : ", more than this machine can hold";
    }
    // With no capacity set, dropping the option would change nothing, so the advice turns to the
    // counts on the card. A missing storage record takes the advice below instead.
    if (run.storage && !run.storage->capacity)
      return why + ". Check the numbers of subjects and stimuli on the first parameter card.";
    return why + ". Run it again without <code>--capacity</code> (or with <code>--capacity auto</code>): the work "
                 "array is then sized for each problem.";
  }
  if (begins(m, "REQUEST EXCEEDS MAXIMUM NUMBER OF DIMENSIONS"))
    return "The deck asks for more than 10 dimensions. Ask for at most 10, and check that the numbers of the first "
           "parameter card stand right-aligned in their columns.";
  if (begins(m, "MINIMUM NUMBER OF DIMENSIONS"))
    return "The lowest number of dimensions (MINDIM) is below 1. Set it to 1 or more.";
  if (begins(m, "NUMBER OF MATRICES"))
    return "The deck names no subjects (NSUB, columns 9-12 of the first card). Check that card.";
  if (begins(m, "NUMBER OF STIMULI"))
    return "The deck names fewer than 2 stimuli (NSTIM, columns 13-16 of the first card). Check that card.";
  // This test and the next two search the whole message, because the phrase may stand behind other
  // words.
  if (m.find("FORMAT FOR INPUT DATA IS IMPROPER") != std::string_view::npos)
    return "The data format card reads whole numbers (I fields). Read the data with F or E fields.";
  if (m.find("UMATRX") != std::string_view::npos)
    return "The data format card asks for a matrix routine, which this program does not have. Put the matrices on "
           "cards.";
  if (m.find("CANNOT BE SCALED") != std::string_view::npos || m.find("CANNOT BE NORMALIZED") != std::string_view::npos ||
      m.find("EXCEEDS THE RANGE") != std::string_view::npos)
    return "One subject's data cannot be scaled: they are all equal or zero, or too large for single precision. "
           "Check that subject's cards (blank fields read as 0), or rescale the data.";
  if (begins(m, "R CANNOT BE INVERTED"))
    return "The fitting met a singular system: the start has a dimension of zeros or two equal dimensions, or the "
           "data carry fewer dimensions than asked for. Try other starts (<code>--starts 20 --rational-start</code>) "
           "or fewer dimensions.";
  // Tests the opening alone, so a message that begins with SUM OF SQUARES passes by here and
  // reaches its own test further down.
  if (begins(m, "ZERO SUM OF SQUARES"))
    return "All fitted values, or all data, are zero. Check the data and the start.";
  if (begins(m, "FIT MEASURES ARE NOT FINITE"))
    return "The iterations diverged. Normalize the data (IRDATA -4 or -5, or <code>--normalize</code> in "
           "make-deck) or rescale them.";
  if (begins(m, "SUM OF SQUARES OF STIMULUS DIMENSION") || begins(m, "SUM OF SQUARES OF ALL SUBJECT") ||
      begins(m, "SUM OF SQUARES OF SUBJECT WEIGHTS"))
    return "A dimension of the solution collapsed to zero: the data carry fewer dimensions than asked for. Ask for "
           "fewer dimensions.";
  if (begins(m, "NORMALIZED SOLUTION EXCEEDS"))
    return "The normalization of the solution overflowed. Rescale the data.";
  if (begins(m, "ERROR EXIT FROM PLOT"))
    return "A plot axis could not be scaled: its coordinates are all nearly equal. Run without the plots (IPLOT -1).";
  // An empty message ends here too, since no phrase tested above is empty.
  return "";
}

}  // namespace talvoren::html
