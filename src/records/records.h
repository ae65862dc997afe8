// Formatted records: every report line, punched card and card read goes
// through one format engine.
//
// A format is the edit-descriptor notation "(I3,3X,10F7.3/(6X,10F7.3))".
// It is compiled once into an immutable list of edit operations; the writer
// (edit/write) and the reader (read) both walk that list, so repeat counts,
// groups, "/" and format reversion are one mechanism for both directions.
//
// Output conventions:
//   Iw[.m]   integer right-justified, no column kept for the sign.
//   Fw.d     rounded to d decimals on the exact binary value of the float,
//            an exact half away from zero; no digit before the point when
//            the integer part is zero; one column always kept for the sign,
//            so 123.456 in F5.1 is "*****" and -1.2345 in F7.4 is "-1.2345";
//            a negative value that rounds to zero keeps its sign.
//   Ew.d[Ee] ".ddddE+xx" with the same sign column.
//   A, Aw    text (A1 of a character word is its character).
//   nX, Tn, TLn, TRn move the position only; skipped columns at the end of a
//   record are never written, so a record has no trailing blanks from them.
//   Too wide a value fills its field with asterisks (also NaN and infinity).
//
// Input conventions: blanks in a numeric field are ignored; under BZ the
// leading blanks are ignored and every blank after the field's first
// non-blank character is a zero; an all-blank field reads as zero, a field without a decimal point
// has its last d digits as the fraction, exponents by E, D or a sign, kP
// divides a value without exponent by 10**k; columns past the end of a line
// read as blanks; "/" and reversion move to the next card.
//
// Fatal record errors (a format that does not compile, a field that cannot
// be read, the end of the deck, a file that cannot be written) are thrown as
// RecordError whose what() is one line naming the operation and the place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace talvoren::records {

// A fatal error of the record layer. what() is the whole console line,
// e.g. "reading parameter card 1: card 3, columns 1-4: \"12x4\" is not an
// integer".
class RecordError : public InputError {
 public:
  explicit RecordError(const std::string& what) : InputError(what) {}
};

// One list item handed to a format on output. Text items serve the A
// descriptors (a character word is a text of length 1). Doubles are refused
// at compile time: every real of the program is single precision.
struct Value {
  enum class Kind : uint8_t { Int, Real, Text };
  Kind kind;
  int32_t i = 0;
  float r = 0.0f;
  std::string_view s;

  Value(int32_t v) : kind(Kind::Int), i(v) {}
  Value(float v) : kind(Kind::Real), r(v) {}
  Value(std::string_view v) : kind(Kind::Text), s(v) {}
  Value(const char* v) : kind(Kind::Text), s(v) {}
  Value(double) = delete;
  Value(char) = delete;
  Value(bool) = delete;
};

// One list item to be filled on input. A Char target is a character word:
// it receives the first column of its field (A1 stores the column's
// character).
struct Target {
  enum class Kind : uint8_t { Int, Real, Char };
  Kind kind;
  void* p;

  Target(int32_t* v) : kind(Kind::Int), p(v) {}
  Target(float* v) : kind(Kind::Real), p(v) {}
  Target(char* v) : kind(Kind::Char), p(v) {}
};

// One compiled edit operation; the internals of Format.
struct EditOp {
  enum class Code : uint8_t {
    Data,        // letter: I F E D G L A Z; w, d, e (exponent digits), m
    Text,        // quoted or nH text
    Skip,        // nX / TRn: move right n
    Back,        // TLn: move left n
    Tab,         // Tn: go to column n
    Slash,       // end the record
    Colon,       // stop when no item remains
    Scale,       // kP
    BlankNull,   // BN
    BlankZero,   // BZ
    SignPlus,    // SP
    SignNone,    // SS, S
    GroupOpen,   // repeat count in n; partner index in link
    GroupClose,  // partner index in link
    Nothing,     // "$" and "\": no effect on records
  };
  Code code;
  char letter = 0;
  int32_t repeat = 1;  // repeat count of a data descriptor or group
  int32_t w = 0;       // field width (0: A without width, or Iw with w 0)
  int32_t d = 0;       // decimals; or the count n of X, T, TL, TR; k of P
  int32_t e = 0;       // exponent digits of Ew.dEe (0: default)
  int32_t m = -1;      // minimum digits of Iw.m (-1: none)
  bool has_d = false;  // ".d" was written
  int32_t link = -1;   // matching paren of a group
  std::string text;    // Text operations
};

// A compiled format. Immutable once compiled; cheap to share.
class Format {
 public:
  // Compiles `text` (blanks are insignificant outside quoted and H text).
  // On success returns true and fills *out. On failure returns false, leaves
  // *out untouched and sets *err to "column N: <what is wrong>", N counting
  // from 1 in `text`. Nesting deeper than 16 parentheses, counts above
  // 32767 and a missing width are errors. Text after the closing parenthesis
  // (a comment on a format card) is ignored.
  static bool compile(std::string_view text, Format* out, std::string* err);

  // Compiles a format written in the program itself. A fixed format that
  // does not compile is a programming error: std::logic_error.
  static Format fixed(std::string_view text);

  // Compiles the format held on a card read from the deck. On failure throws
  // RecordError "compiling <what> (card N), column C: <reason>".
  static Format from_card(std::string_view card, int32_t card_number,
                          std::string_view what);

  const std::vector<EditOp>& ops() const { return ops_; }
  // Index of the GroupOpen where reversion resumes, or -1 for the start.
  int32_t reversion() const { return reversion_; }
  // Whether any data descriptor exists (else reversion cannot consume items).
  bool has_data() const { return has_data_; }

  // A format of fixed-width numeric fields alone (I, F, E, D with a width,
  // in groups; no text, positioning, "/", ":", P, BN/BZ or SP/SS) read
  // card by card without the walk: the data operations of the first card
  // in order, and those of every card after it (from the reversion point).
  // Both empty when the format is not of that kind.
  const std::vector<int32_t>& first_card_fields() const { return first_fields_; }
  const std::vector<int32_t>& later_card_fields() const { return later_fields_; }

  // The same fields with their places on the card (from column 0).
  struct PlannedField {
    int32_t op;        // index of the data operation in ops()
    int32_t column;    // first column of the field, from 0
    int32_t width;
    int32_t decimals;  // d of the descriptor
    bool integer;      // I (else F, E or D)
  };
  const std::vector<PlannedField>& first_card_plan() const { return first_plan_; }
  const std::vector<PlannedField>& later_card_plan() const { return later_plan_; }

  // Cards that one read of `items` list items takes by a planned format:
  // the first card, then one for every later card's worth of items that
  // remains (a read of no item takes its first card too). -1 when the
  // format is not planned, whose cards depend on what they hold.
  int64_t planned_cards(int64_t items) const;

 private:
  void plan_fields();

  std::vector<EditOp> ops_;
  int32_t reversion_ = -1;
  bool has_data_ = false;
  std::vector<int32_t> first_fields_, later_fields_;
  std::vector<PlannedField> first_plan_, later_plan_;
};

// Edits `items` with `f` into records (each a line without its terminator).
// An empty record is an empty string. Items whose kind does not suit their
// descriptor (a real for I, a text for F ...) throw RecordError.
std::vector<std::string> edit(const Format& f, std::span<const Value> items);

// A destination of records: the console, the report file, the punch file,
// or a memory buffer in tests.
class Unit {
 public:
  virtual ~Unit() = default;
  virtual void put(std::string_view record) = 0;
};

void write(Unit& u, const Format& f, std::span<const Value> items);
void write(Unit& u, const Format& f, std::initializer_list<Value> items);

// Collects records in memory; text() joins them as a disk file holds them.
class MemoryUnit : public Unit {
 public:
  std::vector<std::string> records;
  void put(std::string_view record) override;
  // Every record followed by CR LF.
  std::string text() const;
};

// A report or punch file: every record followed by CR LF, written at once so
// that what was written stays on disk when the run fails later.
class FileUnit : public Unit {
 public:
  // Creates (truncates) the file; throws RecordError naming `what` and the
  // system's reason when it cannot be created.
  FileUnit(const std::string& path, std::string_view what);
  // Writes to `file`, already open for writing, which the unit does not
  // close; `path` names it in messages.
  FileUnit(std::FILE* file, std::string path, std::string_view what);
  ~FileUnit() override;
  FileUnit(const FileUnit&) = delete;
  FileUnit& operator=(const FileUnit&) = delete;
  // Throws RecordError "writing <what> <path>: <reason>" when a write fails.
  void put(std::string_view record) override;

 private:
  std::FILE* file_;
  bool owned_;
  std::string path_;
  std::string what_;
};

// Throws every record away: the punch file of a run that asks for none.
class DiscardUnit : public Unit {
 public:
  void put(std::string_view) override {}
};

// The console: the first character of every record is consumed as carriage
// control ("1" new page, "0" blank line first, "+" overprint, other: next
// line), line ends being emitted before a record. The first record after a
// read emits no line end (one for "0"); a pending line is ended before a
// read and at the stop.
class ConsoleUnit : public Unit {
 public:
  explicit ConsoleUnit(std::ostream& out) : out_(out) {}
  void put(std::string_view record) override;
  // Reads one line of the console into *line (without CR LF); false at end.
  bool read_line(std::istream& in, std::string* line);
  // Ends a pending line; call when the run stops.
  void finish();

 private:
  std::ostream& out_;
  bool fresh_ = true;    // nothing written since the console was last read
  bool pending_ = false; // a line has been started and not ended
};

// The most columns a line of a deck may have: a format may read past column
// 80 of a long line, but a longer line is a RecordError, so that a file
// without line ends costs neither memory nor time.
inline constexpr size_t kCardColumns = size_t{1} << 20;

// The input deck: card images, one per line. A line ends with LF, CR LF or
// a CR alone; a line longer than kCardColumns throws RecordError. A UTF-8
// byte-order mark before the first card is skipped.
// Cards are numbered from 1. A stream that throws (or has badbit in its
// exceptions mask) passes its read failures on to the caller of next().
class CardReader {
 public:
  explicit CardReader(std::istream& in) : in_(in) {}
  // Reads the next card into *line; false at the end of the deck.
  bool next(std::string* line);
  // Reads the next card onto the end of *lines (what it held stays); false
  // at the end of the deck, *lines unchanged. Errors as next().
  bool append_next(std::string* lines);
  // Number of the card read last (0 before the first).
  int32_t card_number() const { return card_; }
  // Reads the deck to its end. Returns how many cards were left and how
  // many of them hold more than blanks.
  struct Rest {
    int32_t cards = 0;
    int32_t nonblank = 0;
  };
  Rest read_rest();

 private:
  std::istream& in_;
  int32_t card_ = 0;
};

// One read operation: starts on the next card of `in` and fills `items` in
// order as `f` says. `what` names the operation for error messages
// ("parameter card 1", "the data matrix of subject 2, row 3"); a failure
// throws RecordError "reading <what>: ..." with the card number and columns.
void read(CardReader& in, const Format& f, std::span<const Target> items,
          std::string_view what);
void read(CardReader& in, const Format& f, std::initializer_list<Target> items,
          std::string_view what);
// read() by the general walk alone, never by the fast path of fixed-width
// numeric fields: the same values and errors, more slowly (for checks).
void read_walked(CardReader& in, const Format& f, std::span<const Target> items, std::string_view what);

// One read of reals that begins on a new card: `count` values, stored at
// first[0], first[stride], first[2 * stride] ... (the stride of the call).
struct RealRead {
  float* first;
  int32_t count;
};

// Cards of a data matrix from which the data input parses them on threads:
// on the reader benchmark 4 threads read matrices of 10,000 cards and more
// faster than one in most runs on a shared machine, and smaller ones more
// slowly.
inline constexpr int64_t kThreadedCards = 10000;

// The name of read r (from 0) of a read_reals() call in messages, made only
// when a message needs it.
using ReadName = std::function<std::string(size_t r)>;

// Threads a read_reals() call may use. run(parts, job) calls job(p) once
// for every p in 0 .. parts - 1, on up to `threads` threads in any order,
// and returns when all have returned; job never throws. Part 0 splits the
// next cards from the deck while the others parse, so it should run
// beside them (a pool's caller). An empty run, or a call whose reads take
// fewer than min_cards cards, reads on the calling thread. The cards are
// split block_cards at a time at least (tests lower it to have many
// blocks).
struct ReadThreads {
  int32_t threads = 1;
  std::function<void(int32_t parts, const std::function<void(int32_t)>& job)> run;
  int64_t min_cards = 0;
  int64_t block_cards = 16384;
};

// The reads of `reads` in turn, each as read() of its targets with the name
// name(r): the same values to the bit, the same cards consumed and, on a
// failure, the same first error in deck order (message and card number)
// and nothing read past the card where read() of each in turn stops. A
// format of plain fixed-width numeric fields (Format::first_card_plan())
// has its cards split from the deck first, so many at a time, and parsed
// in parts, on threads when `threads` allows: the card count of every read
// is known from the format, so no card is taken that the reads do not
// hold. Any other format is read by read() itself, one read after the
// other. After a failure the destinations of the failing read and of the
// reads after it hold unspecified values.
void read_reals(CardReader& in, const Format& f, std::span<const RealRead> reads, std::ptrdiff_t stride,
                const ReadName& name, const ReadThreads& threads = {});

// Reads the next card of `in` as 80 character words, as the format (80A1)
// does: the card's first 80 columns, blanks past the end of its line. The
// title card and the format cards are read this way. Errors as read().
std::string read_card_words(CardReader& in, std::string_view what);

// The characters of `text` as list items of A1 descriptors, one each, in
// order: the way a title of 80 character words is printed. The items view
// `text`, which must outlive them.
std::vector<Value> word_values(std::string_view text);

}  // namespace talvoren::records
