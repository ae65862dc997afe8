// The reader: every card of a deck is read here. The data format card, the
// data matrices of a problem in the layout their kind asks for, their
// conversion into scalar-product matrices with unit sum of squares, the
// packed store of all subjects' matrices in Y, the start; the input phase
// kept as values (ProblemInput), which the classic printer prints (the
// scalar-product punch, the data's messages, the sums of squares).
//
// Matrices are NSTIM x NSTIM, stored by columns: S(i, j), counting from 1,
// is S[(j - 1) * NSTIM + (i - 1)]. Y holds one packed lower triangle with
// diagonal per subject, the subject index fastest: the value of subject k
// for the pair (i, j), j <= i, is Y[(p - 1) * NSUB + (k - 1)] with
// p = i * (i - 1) / 2 + j.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"

namespace talvoren {

// Converts the completed symmetric dissimilarity matrix S (NSTIM x NSTIM, by
// columns) into scalar products with unit sum of squares. KONST > 0: estimate
// and add the additive constant. Returns false (S then holds no usable
// result) when the scalar products are all zero and there is nothing to
// scale.
//
// REQUIRES: S.size() >= NSTIM * NSTIM; S symmetric off the diagonal.
// On success the lower triangle and diagonal of S hold the scalar products,
// the upper triangle the dissimilarities with the constant added; the
// diagonal on entry has no influence. Also returns false, S holding no
// usable result, when the sum of squares of the scalar products is not a
// finite single-precision number (data too large to square), and when
// NSTIM < 1. KONST <= 0 adds no constant.
// The sums are single precision in their written order; with `accurate`
// (a problem past the classic work array) every sum of squares is formed
// in double from the exact squares in a fixed order (down the columns of
// the lower triangle) and every scalar product in double from them,
// rounded once, so that the sum of squares of the result is 1 to a few
// single-precision ulps whatever NSTIM.
bool SCLPRD(std::span<float> S, int32_t NSTIM, int32_t KONST, bool accurate = false);

class WorkerPool;

// The additive constant of SCLPRD: the largest excess, over all i < j < k,
// of one side of the triangle (S(i, j), S(i, k), S(j, k)) over the sum of
// the other two, each formed as (b - e) - a, (e - b) - a, (a - e) - b in
// single precision; excesses that are NaN are passed over; never less than
// -100 (and -100 for NSTIM < 3). The same bits as comparing the triples one
// by one in the order i, j, k, whatever the lanes, `pool` (its threads
// share the rows; none: this thread) or `kernels` ("portable", "sse",
// "avx2", "avx512"; an empty or unoffered name: the widest the processor
// offers).
//
// REQUIRES: S.size() >= NSTIM * NSTIM, by columns. Reads only the upper
// triangle. Allocates one NSTIM x (NSTIM + 16) copy of it.
float additive_constant(std::span<const float> S, int32_t NSTIM, WorkerPool* pool = nullptr,
                        std::string_view kernels = {});

// ---------------------------------------------------------------------------
// The reader: everything of a problem that comes after its parameter cards
// (the title card, the data and the deck's start), read before any pass
// runs and before anything of the problem is written. What the input phase
// writes (the scalar-product punch, its report messages, the sums of
// squares) is kept as values for the classic printer (src/classic); the passes and
// everything below them read no card.

// The parameter cards: card 1 (MAXDIM, MINDIM, NSUB, NSTIM) and card 2
// (ITMAX, IRDATA, IPUNCH, IPLOT, IRN), each in (nI4). Record errors
// propagate.
void read_parameter_card_1(records::CardReader& deck, ParameterBlock& p);
void read_parameter_card_2(records::CardReader& deck, ParameterBlock& p);

// Called after the problem loop met the end card: reads the rest of the
// deck and returns the warning (without the program's name) that cards
// other than blank ones followed the end card and were not read, or "".
std::string unread_cards_warning(records::CardReader& deck);

// The title card, 80 characters.
std::string read_title(records::CardReader& deck);

// The start from the deck (IRN 0): a format card, then DIM reads of NSTIM
// values with its format, each beginning on a new card. Returns the start,
// NSTIM x DIM. A bad format card, a bad value or the end of the deck throws
// RecordError.
result::Matrix read_start(records::CardReader& deck, int32_t DIM, int32_t NSTIM);

// A report message of the data that stops the run.
struct DataStop {
  enum class Kind {
    ImproperFormat,          // the data format has an integer field
    NoMatrixRoutine,         // a "MY" format card and no matrix routine
    ScalarProductsZero,      // subject's scalar products are all zero
    ScalarProductsTooLarge,  // subject's exceed single precision
  } kind = Kind::ImproperFormat;
  int32_t subject = 0;
};

// One problem's input as values. The data themselves are in Y, the
// problem's piece of the work array: the scalar products of the first
// `subjects` subjects (all NSUB when nothing stopped the data).
struct ProblemInput {
  std::string title;  // 80 characters
  bool read = false;  // the data were read (the problem has passes)
  int32_t subjects = 0;
  bool punch = false;      // IPUNCH odd: the punch file gets the scalar products
  bool converted = false;  // the kind is converted to scalar products (not 4, 5): those are punched
  std::optional<DataStop> stop;
  // |IRDATA| 4 or 5, the data read whole: the sums of squares (Y already
  // rescaled where they ask for it). Its stop is the data's.
  std::optional<core::DataScale> scale;
  float FSS = 0.0f;  // the total sum of squares of the data
  // The dissimilarities as read (kept when asked for; kinds 4 and 5 have
  // none): per subject one packed strict lower triangle.
  std::vector<float> dissimilarities;
  // IRN 0, the data whole: the start of the first pass, NSTIM x MAXDIM (or
  // more columns for a typed problem).
  std::optional<result::Matrix> start;
  // What ended the input phase other than a report message: a card that
  // could not be read (its message names the card), a typed problem's
  // missing start, the memory. The run meets it where the classic run
  // reads that card: after the first page header and what the input phase
  // wrote before it.
  std::exception_ptr failure;
};

// What the reader needs of the problem and where the data go.
struct InputPieces {
  std::span<float> Y;   // NSUB packed triangles
  std::span<float> S;   // NSTIM x NSTIM scratch (the A piece)
  std::span<float> AA;  // NSUB sums of squares for kinds 4 and 5
  // Threads that may parse the data cards of a large matrix (at most 4
  // are used; the values, cards and errors are the same for every count).
  int32_t threads = 1;
};

// Reads the title, the data (when MINDIM <= MAXDIM) and, with IRN 0 and
// data that did not stop, the start, from `deck`. A problem past the
// classic work array (core::classic_arithmetic of NSUB, NSTIM and MAXDIM,
// the test the fitting makes) converts and scales its data with accurate
// sums (SCLPRD and core::scale_data with `accurate`); any other keeps the
// classic single-precision sums, bit for bit. A "MY" data format card
// has the matrices filled by `umatrx`; any other is the format of every
// row, each row of each matrix read by a read of its own (improper, a
// DataStop, when an "I" comes before its first ")"); a card error names
// the subject and row. `keep_dissimilarities`: keep the
// data as read. Throws only for the title card; every later failure is
// kept in the returned input with the cards read as far as the classic run
// reads them.
ProblemInput read_problem(records::CardReader& deck, const ParameterBlock& p, const InputPieces& pieces,
                          const MatrixSource& umatrx, bool keep_dissimilarities);

// The same input for data given typed: `title` (80 characters), every
// matrix filled by `source` as a "MY" card has it filled, the start
// `start` (IRN 0; a missing or too small one fails the input at the start).
ProblemInput given_problem(std::string title, const ParameterBlock& p, const InputPieces& pieces,
                           const MatrixSource& source, const result::Matrix* start, bool keep_dissimilarities);

}  // namespace talvoren
