// Run control: the problem loop over a deck (reader -> analysis -> classic
// printer, problem by problem), and a typed problem analysed on its own.
#pragma once

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result/result.h"

#include "analysis/analysis.h"
#include "context/context.h"
#include "input/input.h"
#include "stress/stress.h"

namespace talvoren {

// The size of the classic work array, in reals.
inline constexpr int32_t kClassicCapacity = 5000;

// How the problems of a run are run.
struct RunOptions {
  // Capacity of the work array in reals. std::nullopt sizes the work array
  // for every problem to exactly the storage that problem asks for.
  std::optional<int32_t> capacity = kClassicCapacity;
  // What the run computes beyond the classic passes (the defaults: the
  // classic run's bytes and nothing more).
  AnalysisOptions analysis;
};

// The stop after the storage message: the problem asks for `reals`
// (LY + LA + LAA) and the work array cannot hold them.
struct StorageStop : RunStop {
  int64_t reals = 0;
  enum class Why {
    OverCapacity,    // more than RunOptions::capacity
    Over32Bits,      // more than a 32-bit signed count holds, whatever the capacity
    CannotAllocate,  // the system refused the memory
  } why = Why::OverCapacity;
};

// Runs the problems of the deck on an open context until the card with
// MAXDIM = 0 or a report message stops the run (RunStop; StorageStop for
// the storage message). ctx.problem counts the problems begun. Record
// errors propagate as records::RecordError.
//
// For every problem the storage total is computed in 64 bits. A problem
// whose total fits the capacity is run on pieces of one work array; no
// piece outside the array is ever formed, whatever the counts. With
// MINDIM above MAXDIM no pass is made: the title card is read and the next
// card is taken as the next problem's parameter card 1.
void run_problems(RunContext& ctx, const RunOptions& options = {});

// The console message of an error that ended a run, without the program's
// name: a record or file error's own text, "out of memory", the text of a
// resource the system refused (std::system_error: "cannot start 64
// threads: ..."), or "internal error: " and the text of a routine's failed
// consistency check.
std::string fatal_message(const std::exception& e);

// fatal_message() of the error `e` holds (an outcome's failure); one that
// is no std::exception is an internal error.
std::string fatal_message(const std::exception_ptr& e);

// How a run of a deck ended.
struct RunEnd {
  enum class How {
    Normal,   // the end card was read
    Stopped,  // a report message stopped the run
    Fatal,    // an error ended it
  } how = How::Fatal;
  // Stopped: the report message's text; Fatal: fatal_message() of the error.
  std::string message;
  // Stopped by the storage message: what the problem asked for and why it
  // did not fit.
  std::optional<StorageStop> storage;
  // Normal: the unread cards warning when the deck has an end, else "".
  std::string warning;
  // Fatal: an option the data of a problem cannot take (--cv with more
  // folds than its cells allow), a usage error of the command line.
  bool bad_option = false;
};

// Runs the problems of the deck on an open context to the end of the run,
// as every front end runs a deck: the normal stop at the end card or after
// a report message, or a fatal error, which is recorded in ctx.result.
// `deck_has_end`: the rest of the deck may be read for the unread cards
// warning. Throws nothing but what an allocation of the strings may throw.
RunEnd run_to_end(RunContext& ctx, const RunOptions& options, bool deck_has_end);

// A problem as a program gives it, with no card to read: what the two
// parameter cards, the title card, the data and the start of a deck give.
struct TypedProblem {
  // The parameter cards.
  int32_t MAXDIM = 0, MINDIM = 0, NSUB = 0, NSTIM = 0;
  int32_t ITMAX = 0, IRDATA = 0, IPUNCH = 0, IPLOT = 0, IRN = 0;
  std::string title;  // at most 80 bytes; blank-padded to 80 as the title card reads
  // The data matrices, filled subject by subject as a "MY" data format card
  // has them filled (the data kind is |IRDATA|).
  MatrixSource matrices;
  // With IRN 0: the starting stimulus matrix, NSTIM x MAXDIM (without it
  // the run ends with a RequestError).
  std::optional<result::Matrix> start;
};

// The work array of a run: reals that are zero until written, from calloc
// (the system gives them untouched, so only what is written takes memory).
class WorkArray {
 public:
  WorkArray() = default;
  ~WorkArray() { std::free(data_); }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  // Moved, the reals stay where they are (spans into them stay valid).
  WorkArray(WorkArray&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
  WorkArray& operator=(WorkArray&&) = delete;
  size_t size() const { return size_; }
  std::span<float> span() { return {data_, size_}; }
  // Grows to `n` reals keeping the values; false when the memory cannot be had.
  bool grow(size_t n) {
    if (n <= size_) return true;
    auto* larger = static_cast<float*>(std::calloc(n, sizeof(float)));
    if (!larger) return false;
    if (size_ > 0) std::memcpy(larger, data_, size_ * sizeof(float));
    std::free(data_);
    data_ = larger;
    size_ = n;
    return true;
  }

 private:
  float* data_ = nullptr;
  size_t size_ = 0;
};

// What a problem carries on from the run: its number (from 1), the
// generator's state, the threads, the progress and the front end's missing
// cells.
struct RunState {
  int32_t problem = 1;
  int32_t RSTATE = 1;
  int32_t threads = 1;
  ProgressSink progress;
  std::span<const result::MissingCell> missing;
};

// A typed problem analysed on its own (the library's fit()): its outcome,
// its input and the work array that holds its data (Y), which the classic
// printer reads when a report is asked for.
struct TypedAnalysis {
  ProblemOutcome outcome;
  ProblemInput input;
  WorkArray work;
  std::span<const float> Y;
};

// Analyses one typed problem as run_problems runs a problem of a deck (the
// checks, the storage, the input, the passes) with no card, no unit and no
// context: every stop and error is in the outcome (stop, failure).
TypedAnalysis analyse_typed(const TypedProblem& problem, const RunOptions& options, RunState& run);

}  // namespace talvoren
