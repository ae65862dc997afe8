// Internal to the record engine: the walk over a compiled format that both
// the writer and the reader use, so that repeat counts, groups, "/", ":" and
// format reversion behave the same in both directions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "records/records.h"

namespace talvoren::records::detail {

// An operation count without any item consumed beyond which a format is
// taken to loop (a group of text or "/" repeated without end).
constexpr int64_t kMaxIdleOps = 1'000'000;

// The column (counted from 0) that a positioning descriptor moves to from
// column `pos`: nX and TRn move right n, TLn moves left n but never before
// the first column, Tn goes to column n. Reading and writing move alike.
inline int64_t column_after(const EditOp& op, size_t pos) {
  const int64_t at = static_cast<int64_t>(pos);
  switch (op.code) {
    case EditOp::Code::Skip:
      return at + op.d;
    case EditOp::Code::Back:
      return op.d > at ? 0 : at - op.d;
    case EditOp::Code::Tab:
      return op.d - 1;
    default:
      return at;
  }
}

// Whether walking the group of `ops` that opens at `open` ends in the same
// state whatever state it starts from: it holds nothing but positioning and
// mode descriptors (nested groups of them included) and at least one Tn,
// after which every move is counted from a fixed column. Its second pass
// then repeats its first exactly, and so does every later one.
inline bool group_settles(const std::vector<EditOp>& ops, size_t open) {
  bool tab = false;
  for (size_t k = open + 1; k < static_cast<size_t>(ops[open].link); ++k) {
    switch (ops[k].code) {
      case EditOp::Code::Tab:
        tab = true;
        break;
      case EditOp::Code::Skip:
      case EditOp::Code::Back:
      case EditOp::Code::Scale:
      case EditOp::Code::BlankNull:
      case EditOp::Code::BlankZero:
      case EditOp::Code::SignPlus:
      case EditOp::Code::SignNone:
      case EditOp::Code::Nothing:
      case EditOp::Code::GroupOpen:
      case EditOp::Code::GroupClose:
        break;
      default:
        return false;
    }
  }
  return tab;
}

// Walks `f`, calling on `h`:
//   bool h.items_left()         whether list items remain
//   void h.data(const EditOp&)  one data descriptor with an item
//   void h.other(const EditOp&) text, positioning, P, BN/BZ, SP/SS
//   void h.slash()              "/": the record ends, a new one begins
//   void h.revert()             reversion: the record ends, a new one begins
//   void h.fail(std::string)    [[noreturn]] a format that cannot go on
// The walk stops at the first data descriptor without an item, at ":" with
// no item left, or at the final parenthesis with no item left. A repeated
// group that settles (group_settles) is walked twice, not as often as its
// count says: the later passes would do exactly what the second did, so a
// format of nested repeats of positioning costs its length, not the product
// of its counts, per value.
template <class Handler>
void walk(const Format& f, Handler& h) {
  const std::vector<EditOp>& ops = f.ops();
  struct Level {
    int32_t open;
    int32_t left;
  };
  std::array<Level, 17> stack{};
  int32_t depth = 0;
  size_t pc = 0;
  int64_t idle = 0;
  bool consumed_since_revert = true;
  // group_settles of the groups met, found when first needed: 0 not yet
  // known, 1 settles, 2 does not.
  std::vector<int8_t> settled;
  const auto settles = [&](size_t open) {
    if (settled.empty()) settled.assign(ops.size(), 0);
    if (settled[open] == 0) settled[open] = group_settles(ops, open) ? 1 : 2;
    return settled[open] == 1;
  };
  for (;;) {
    if (++idle > kMaxIdleOps) h.fail("the format repeats without end");
    if (pc == ops.size()) {
      if (!h.items_left()) return;
      if (!f.has_data() || !consumed_since_revert)
        h.fail("the format has no data descriptor for the remaining items");
      consumed_since_revert = false;
      h.revert();
      pc = f.reversion() < 0 ? 0 : static_cast<size_t>(f.reversion());
      continue;
    }
    const EditOp& op = ops[pc];
    switch (op.code) {
      case EditOp::Code::Data:
        for (int32_t r = 0; r < op.repeat; ++r) {
          if (!h.items_left()) return;
          h.data(op);
          idle = 0;
          consumed_since_revert = true;
        }
        ++pc;
        break;
      case EditOp::Code::GroupOpen:
        stack[depth++] = Level{static_cast<int32_t>(pc), op.repeat};
        ++pc;
        break;
      case EditOp::Code::GroupClose:
        if (--stack[depth - 1].left > 0 &&
            !(ops[static_cast<size_t>(stack[depth - 1].open)].repeat - stack[depth - 1].left >= 2 &&
              settles(static_cast<size_t>(stack[depth - 1].open)))) {
          pc = static_cast<size_t>(stack[depth - 1].open) + 1;
        } else {
          --depth;
          ++pc;
        }
        break;
      case EditOp::Code::Colon:
        if (!h.items_left()) return;
        ++pc;
        break;
      case EditOp::Code::Slash:
        for (int32_t r = 0; r < op.repeat; ++r) {
          if (++idle > kMaxIdleOps) h.fail("the format repeats without end");
          h.slash();
        }
        ++pc;
        break;
      default:
        h.other(op);
        ++pc;
        break;
    }
  }
}

}  // namespace talvoren::records::detail
