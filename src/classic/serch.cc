// Point order search: the points of a series in descending order of y.
#include <limits>
#include <stdexcept>

#include "classic/classic.h"

namespace talvoren {

// SERCH
//
// Purpose: hands out the points of series ISER one per call, largest y value
//   first, equal values from the highest index down.
// Arrays: YS(IFIRST..ILAST), the series' values, YS(i) = YS[i - 1].
// On entry: KODE >= 1 starts the series, KODE = 0 asks for the next point.
//   `st` holds SLAST and SCOUNT of both series.
// On exit: INEXT = index of the point handed out, or -1 when the series is
//   exhausted; after a start KODE = index of the smallest value. The points
//   handed out before INEXT carry a mark of +1.0 in YS until the call that
//   hands out the last point, which takes them all off.
// Failures: KODE < 0 writes the error record and returns with nothing
//   changed.
//
// The next point is the lexicographic successor of the last one in the
// order (value descending, index descending): a value below v, or equal to v
// at a lower index. While the marks work (v + 1.0 > v) this is the point
// that the marks single out: the largest unmarked value not above v, the
// highest index among equals. It stays right when they do not (magnitude
// 2**24 and more, where v + 1.0 == v), because a mark never lowers a value,
// so every point handed out earlier keeps a value at or above v and is
// never found again. The marks are set and taken off all the same: the
// values the caller gets back are part of the result.
void SERCH(records::Unit& out, SerchState& st, std::span<float> YS, int32_t ILAST, int32_t& INEXT,
           int32_t& KODE, int32_t ISER, int32_t IFIRST) {
  static const records::Format error = records::Format::fixed("(' ERROR IN SERCH, KODE=  ',I4)");
  constexpr float kInf = std::numeric_limits<float>::infinity();

  if (KODE < 0) {
    records::write(out, error, {KODE});
    return;
  }
  if (ISER < 1 || ISER > 2) throw std::logic_error("SERCH: series number must be 1 or 2");
  if (ILAST >= IFIRST && (IFIRST < 1 || static_cast<size_t>(ILAST) > YS.size()))
    throw std::logic_error("SERCH: the points IFIRST..ILAST lie outside YS");

  const size_t s = static_cast<size_t>(ISER - 1);
  auto y = [&](int32_t i) -> float& { return YS[static_cast<size_t>(i - 1)]; };

  if (KODE >= 1) {
    // Start: largest (INEXT) and smallest (KODE), the highest index winning
    // ties. The bounds are infinite so that values beyond BIG are found too.
    float largest = -kInf;
    float smallest = kInf;
    st.SCOUNT[s] = IFIRST;
    for (int32_t i = IFIRST; i <= ILAST; ++i) {
      if (y(i) >= largest) {
        largest = y(i);
        INEXT = i;
      }
      if (y(i) <= smallest) {
        smallest = y(i);
        KODE = i;
      }
    }
    st.SLAST[s] = INEXT;
    return;
  }

  if (st.SCOUNT[s] >= ILAST) {
    INEXT = -1;
    return;
  }
  const int32_t p = st.SLAST[s];
  if (p < IFIRST || p > ILAST) throw std::logic_error("SERCH: next point asked for before the start");

  // Mark the point handed out last.
  const float v = y(p);
  INEXT = p;
  y(p) = v + 1.0f;
  st.SCOUNT[s] += 1;

  float best = -kInf;
  for (int32_t i = IFIRST; i <= ILAST; ++i) {
    const float yi = y(i);
    const bool after_p = yi < v || (yi == v && i < p);
    if (!after_p || yi < best) continue;
    best = yi;
    INEXT = i;
  }

  // The last point: take the marks off.
  if (st.SCOUNT[s] == ILAST) {
    for (int32_t i = IFIRST; i <= ILAST; ++i)
      if (i != INEXT) y(i) = y(i) - 1.0f;
  }
  st.SLAST[s] = INEXT;
}

}  // namespace talvoren
