// Format compiler: edit-descriptor text -> immutable list of edit operations.
#include <cctype>
#include <limits>

#include "records/records.h"

namespace talvoren::records {
namespace {

// Counts, widths and positions are held to this bound so that no format can
// ask for records or fields of absurd size.
constexpr int32_t kMaxNumber = 32767;
// The outermost parenthesis counts as one, so 15 groups may nest inside it and a sixteenth is
// refused. list() and item() call each other once per open parenthesis, so this also bounds the
// recursion. The error message spells out the 16 and must change with it.
constexpr int32_t kMaxDepth = 16;

// Recursive descent over the text: list() takes items up to a ")", item() takes one descriptor,
// and a group inside an item calls list() again. An object serves for one run(), since pos_ and
// the results are not reset.
class Compiler {
 public:
  explicit Compiler(std::string_view text) : text_(text) {}

  // On failure *ops may hold the operations compiled so far, while *reversion and *has_data are
  // left untouched.
  bool run(std::vector<EditOp>* ops, int32_t* reversion, bool* has_data, std::string* err) {
    skip_blanks();
    if (at_end() || text_[pos_] != '(') return fail("a format must begin with \"(\"", err);
    ++pos_;
    depth_ = 1;
    if (!list(ops, err)) return false;
    // Whatever follows the closing parenthesis (a comment on a format card)
    // is ignored.
    *reversion = last_top_group_;
    *has_data = has_data_;
    return true;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // Moves pos_ past blanks, so afterwards text_[pos_] is the character returned, before
  // upper-casing, and callers step over it with ++pos_. The end of the text gives '\0'.
  char peek() {
    skip_blanks();
    return at_end() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_])));
  }
  // Returns false so that callers can write "return fail(...)". Columns count from 1: for "(I5  "
  // with pos_ at the end, the last significant index is 2, so column 4 is reported.
  bool fail(std::string_view what, std::string* err) {
    // At the end of the text, the column after its last significant one.
    size_t at = pos_;
    if (at >= text_.size()) {
      size_t last = text_.find_last_not_of(" \t");
      at = last == std::string_view::npos ? 0 : last + 1;
    }
    *err = "column " + std::to_string(at + 1) + ": " + std::string(what);
    return false;
  }
  bool digit_next() {
    char c = peek();
    return c >= '0' && c <= '9';
  }
  // Reads an unsigned number (blanks between its digits are insignificant).
  bool number(int32_t* v, std::string* err) {
    int64_t n = 0;
    if (!digit_next()) return fail("a number is missing", err);
    size_t start = pos_;
    while (digit_next()) {
      n = n * 10 + (text_[pos_] - '0');
      // Tested after each digit, so n stays below 327680 however many digits follow. Going back to
      // the start makes the message point at the number's first digit.
      if (n > kMaxNumber) {
        pos_ = start;
        return fail("number too large (at most " + std::to_string(kMaxNumber) + ")", err);
      }
      ++pos_;
    }
    *v = static_cast<int32_t>(n);
    return true;
  }

  // list: items up to the matching ")", which is consumed.
  bool list(std::vector<EditOp>* ops, std::string* err) {
    bool need_item = false;  // after a comma an item must follow
    for (;;) {
      char c = peek();
      if (c == '\0') return fail("the closing parenthesis is missing", err);
      if (c == ')') {
        if (need_item) return fail("an edit descriptor is missing after \",\"", err);
        ++pos_;
        return true;
      }
      if (c == ',') {
        // Commas are optional between items, so "(I5F6.2)" compiles. A comma is refused right
        // after an opening parenthesis or another comma; the outermost parenthesis leaves no
        // operation, hence the test for an empty list.
        if (need_item || ops->empty() || ops->back().code == EditOp::Code::GroupOpen)
          return fail("an edit descriptor is missing before \",\"", err);
        ++pos_;
        need_item = true;
        continue;
      }
      if (!item(ops, err)) return false;
      need_item = false;
    }
  }

  // The leading number is read before its meaning is known: the descriptor after it decides
  // whether it is a repeat count, a text length, a distance or a scale factor.
  bool item(std::vector<EditOp>* ops, std::string* err) {
    bool has_count = false;
    bool negative = false;
    int32_t count = 1;
    char c = peek();
    if (c == '+' || c == '-') {
      negative = c == '-';
      ++pos_;
      if (!digit_next()) return fail("a scale factor must follow the sign", err);
      if (!number(&count, err)) return false;
      // The P is looked at but not consumed; the switch below handles it. No other descriptor can
      // therefore be reached with `negative` set.
      if (peek() != 'P') return fail("a signed number must be a scale factor kP", err);
      has_count = true;
    } else if (digit_next()) {
      if (!number(&count, err)) return false;
      has_count = true;
    }
    c = peek();
    if (c == '\0') return fail("the closing parenthesis is missing", err);
    size_t at = pos_;
    EditOp op{};
    switch (c) {
      case '(': {
        if (has_count && count == 0) return fail("a repeat count must be at least 1", err);
        if (depth_ >= kMaxDepth) return fail("more than 16 parentheses open at a time", err);
        ++pos_;
        // An index, not a pointer or reference: list() appends to the vector, which may move its
        // elements.
        int32_t open = static_cast<int32_t>(ops->size());
        EditOp g{};
        g.code = EditOp::Code::GroupOpen;
        g.repeat = count;
        ops->push_back(g);
        ++depth_;
        if (!list(ops, err)) return false;
        --depth_;
        EditOp close{};
        close.code = EditOp::Code::GroupClose;
        // The two ends of a group link to each other. "(2(I5))" gives GroupOpen (repeat 2, link
        // 2), Data, GroupClose (link 0).
        close.link = open;
        (*ops)[open].link = static_cast<int32_t>(ops->size());
        ops->push_back(close);
        // Depth 1 here means the group stands directly inside the outermost parentheses. Later
        // ones overwrite earlier ones, so the last stays: in "(I5,2(F8.2),3(I4))" it is operation
        // 4, the opening of the I4 group.
        if (depth_ == 1) last_top_group_ = open;
        return true;
      }
      case '\'':
      case '"': {
        if (has_count) return fail("quoted text cannot have a repeat count", err);
        // From here characters are taken straight from text_, not through peek(), which would drop
        // blanks and change case. A doubled quote stands for one, so 'DON''T' gives DON'T.
        char q = text_[pos_++];
        std::string s;
        for (;;) {
          if (at_end()) {
            pos_ = at;
            return fail("the quoted text is not closed", err);
          }
          char ch = text_[pos_++];
          if (ch == q) {
            if (!at_end() && text_[pos_] == q) {
              s.push_back(q);
              ++pos_;
              continue;
            }
            break;
          }
          s.push_back(ch);
        }
        op.code = EditOp::Code::Text;
        op.text = std::move(s);
        ops->push_back(std::move(op));
        return true;
      }
      case 'H': {
        if (!has_count || count == 0) return fail("H text needs its length before the H", err);
        ++pos_;
        // pos_ is at most text_.size() here, so the subtraction cannot wrap. The count covers raw
        // characters, blanks, quotes and parentheses included.
        if (text_.size() - pos_ < static_cast<size_t>(count)) {
          pos_ = at;
          return fail("the H text runs past the end of the format", err);
        }
        op.code = EditOp::Code::Text;
        op.text = std::string(text_.substr(pos_, count));
        pos_ += count;
        ops->push_back(std::move(op));
        return true;
      }
      case 'X':
        ++pos_;
        op.code = EditOp::Code::Skip;
        op.d = has_count ? count : 1;
        ops->push_back(op);
        return true;
      case 'P':
        if (!has_count) return fail("a scale factor needs its number before the P", err);
        ++pos_;
        op.code = EditOp::Code::Scale;
        op.d = negative ? -count : count;
        ops->push_back(op);
        return true;
      case '/':
        if (has_count && count == 0) return fail("a repeat count must be at least 1", err);
        ++pos_;
        op.code = EditOp::Code::Slash;
        op.repeat = count;
        ops->push_back(op);
        return true;
      case ':':
      case '$':
      case '\\':
        if (has_count) return fail("this descriptor cannot have a repeat count", err);
        ++pos_;
        op.code = c == ':' ? EditOp::Code::Colon : EditOp::Code::Nothing;
        ops->push_back(op);
        return true;
      case 'T': {
        if (has_count) return fail("T cannot have a repeat count", err);
        ++pos_;
        char n = peek();
        op.code = EditOp::Code::Tab;
        if (n == 'L' || n == 'R') {
          ++pos_;
          // TL and TR carry a distance in op.d, and TR shares its code with X; plain T carries a
          // column counted from 1. That is why T0 is refused below but TL0 and TR0 are not.
          op.code = n == 'L' ? EditOp::Code::Back : EditOp::Code::Skip;
        }
        if (!digit_next()) return fail("a column number must follow T, TL or TR", err);
        if (!number(&op.d, err)) return false;
        if (op.code == EditOp::Code::Tab && op.d == 0) return fail("T needs a column of 1 or more", err);
        ops->push_back(op);
        return true;
      }
      case 'B':
      case 'S': {
        if (has_count) return fail("this descriptor cannot have a repeat count", err);
        ++pos_;
        char n = peek();
        if (c == 'B') {
          if (n != 'N' && n != 'Z') return fail("B must be BN or BZ", err);
          ++pos_;
          op.code = n == 'N' ? EditOp::Code::BlankNull : EditOp::Code::BlankZero;
        } else if (n == 'P') {
          ++pos_;
          op.code = EditOp::Code::SignPlus;
        } else {
          // A bare S means the same as SS; whatever follows it is left for the next item.
          if (n == 'S') ++pos_;
          op.code = EditOp::Code::SignNone;
        }
        ops->push_back(op);
        return true;
      }
      case 'I':
      case 'F':
      case 'E':
      case 'D':
      case 'G':
      case 'L':
      case 'A':
      case 'Z':
        if (has_count && count == 0) return fail("a repeat count must be at least 1", err);
        ++pos_;
        op.code = EditOp::Code::Data;
        op.letter = c;
        op.repeat = count;
        return data(c, op, ops, err);
      default:
        return fail(std::string("\"") + text_[pos_] + "\" is not an edit descriptor", err);
    }
  }

  bool data(char c, EditOp& op, std::vector<EditOp>* ops, std::string* err) {
    if (c == 'A' && !digit_next()) {
      // Width 0 marks an A without a width: output then places the whole text, input reads one
      // column.
      op.w = 0;
    } else {
      if (!digit_next()) return fail(std::string("a width must follow ") + c, err);
      if (!number(&op.w, err)) return false;
      if (op.w == 0) return fail("a field width must be at least 1", err);
      if (peek() == '.') {
        if (c == 'L' || c == 'A' || c == 'Z') return fail(std::string(1, c) + " takes no decimals", err);
        ++pos_;
        if (!digit_next()) return fail("a number must follow \".\"", err);
        int32_t v = 0;
        if (!number(&v, err)) return false;
        if (c == 'I') {
          op.m = v;
        } else {
          op.d = v;
          op.has_d = true;
        }
      }
      // Without decimals the E is left unread and starts a new descriptor, so "E12E3" is E12 then
      // E3. After decimals it belongs to this one: "E12.4E3" has three exponent digits.
      if ((c == 'E' || c == 'G') && op.has_d && peek() == 'E') {
        ++pos_;
        if (!digit_next()) return fail("a number of exponent digits must follow E", err);
        if (!number(&op.e, err)) return false;
        if (op.e == 0) return fail("at least one exponent digit is needed", err);
      }
    }
    has_data_ = true;
    ops->push_back(op);
    return true;
  }

  // A view, so the caller's text must outlive the run.
  std::string_view text_;
  size_t pos_ = 0;
  int32_t depth_ = 0;
  int32_t last_top_group_ = -1;
  bool has_data_ = false;
};

}  // namespace

// Compiles into locals first, so *out keeps its old contents when the text is refused.
// plan_fields() comes last because it reads ops_ and reversion_.
bool Format::compile(std::string_view text, Format* out, std::string* err) {
  std::vector<EditOp> ops;
  int32_t reversion = -1;
  bool has_data = false;
  Compiler c(text);
  if (!c.run(&ops, &reversion, &has_data, err)) return false;
  out->ops_ = std::move(ops);
  out->reversion_ = reversion;
  out->has_data_ = has_data;
  out->plan_fields();
  return true;
}

// Lays out the fields of a card in advance for formats made up of I, F, E and D fields and groups
// alone. Any other operation leaves the plans empty, which sends read() to the general walk.
void Format::plan_fields() {
  first_fields_.clear();
  later_fields_.clear();
  first_plan_.clear();
  later_plan_.clear();
  // Fields a card at most: larger expansions take the walk.
  constexpr size_t kMaxFields = 4096;
  for (const EditOp& op : ops_) {
    const bool numeric =
        op.code == EditOp::Code::Data && op.w > 0 &&
        (op.letter == 'I' || op.letter == 'F' || op.letter == 'E' || op.letter == 'D');
    if (!numeric && op.code != EditOp::Code::GroupOpen && op.code != EditOp::Code::GroupClose) return;
  }
  // Expands ops [from, to) with their repeat counts, groups included.
  bool fits = true;
  auto expand = [&](auto& self, size_t from, size_t to, std::vector<int32_t>& out) -> void {
    for (size_t pc = from; pc < to && fits; ++pc) {
      const EditOp& op = ops_[pc];
      if (op.code == EditOp::Code::GroupOpen) {
        const size_t close = static_cast<size_t>(op.link);
        for (int32_t r = 0; r < op.repeat && fits; ++r) self(self, pc + 1, close, out);
        pc = close;
      } else if (op.code == EditOp::Code::Data) {
        // Checked before inserting, so huge repeat counts cost no memory; clearing `fits` also
        // stops every enclosing expansion.
        if (out.size() + static_cast<size_t>(op.repeat) > kMaxFields) {
          fits = false;
          return;
        }
        out.insert(out.end(), static_cast<size_t>(op.repeat), static_cast<int32_t>(pc));
      }
    }
  };
  std::vector<int32_t> first, later;
  expand(expand, 0, ops_.size(), first);
  // Cards after the first restart at the last top-level group, with its repeat count, or at the
  // beginning when there is none. "(I5,2(F8.2))" plans columns 0, 5 and 13 on the first card, then
  // 0 and 8.
  expand(expand, reversion_ < 0 ? 0 : static_cast<size_t>(reversion_), ops_.size(), later);
  if (!fits || first.empty() || later.empty()) return;
  first_fields_ = std::move(first);
  later_fields_ = std::move(later);
  const auto place = [this](const std::vector<int32_t>& fields, std::vector<PlannedField>& plan) {
    int32_t column = 0;
    for (int32_t k : fields) {
      const EditOp& op = ops_[static_cast<size_t>(k)];
      plan.push_back(PlannedField{k, column, op.w, op.d, op.letter == 'I'});
      column += op.w;
    }
  };
  place(first_fields_, first_plan_);
  place(later_fields_, later_plan_);
}

// Returns -1 without a plan. No items still take one card, as a read fetches its first card at
// once. With 3 fields on the first card and 2 on later ones, 8 items need 1 + (8 - 3 + 1) / 2 = 4
// cards. The divisor is not zero, since plan_fields() stores both lists or neither.
int64_t Format::planned_cards(int64_t items) const {
  if (first_fields_.empty()) return -1;
  const int64_t first = static_cast<int64_t>(first_fields_.size());
  const int64_t later = static_cast<int64_t>(later_fields_.size());
  return items <= first ? 1 : 1 + (items - first + later - 1) / later;
}

// For formats written in the program: a refusal is a logic_error, whereas from_card() reports one
// as a RecordError.
Format Format::fixed(std::string_view text) {
  Format f;
  std::string err;
  if (!compile(text, &f, &err))
    throw std::logic_error("fixed format " + std::string(text) + " does not compile: " + err);
  return f;
}

// The message quotes the card without its trailing blanks. On a blank card the search gives npos,
// and npos + 1 wraps to 0, so the quotes are empty.
Format Format::from_card(std::string_view card, int32_t card_number, std::string_view what) {
  Format f;
  std::string err;
  if (!compile(card, &f, &err))
    throw RecordError("compiling " + std::string(what) + " (card " + std::to_string(card_number) +
                      "), " + err + ": \"" + std::string(card.substr(0, card.find_last_not_of(' ') + 1)) +
                      "\"");
  return f;
}

}  // namespace talvoren::records
