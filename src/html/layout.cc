// Placement of point labels in a plot.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "html/html.h"

namespace talvoren::html {

namespace {

constexpr int32_t kRings = 4;  // the places beside a mark and three rings farther out

double overlap(const Box& a, const Box& b) {
  const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  return w > 0 && h > 0 ? w * h : 0.0;
}

double outside(const Box& b, const Box& area) {
  const double inside = overlap(b, area);
  return (b.x1 - b.x0) * (b.y1 - b.y0) - inside;
}

// The boxes placed so far (marks and labels), filed by the cells of a grid
// over the plot, so that a candidate is compared with its neighbours only.
// A box beyond the plot is filed in the border cells.
class BoxIndex {
 public:
  BoxIndex(const Box& area, double cell) : area_(area), cell_(cell > 0 ? cell : 1) {
    cols_ = std::clamp(static_cast<int32_t>(std::ceil((area.x1 - area.x0) / cell_)), 1, 512);
    rows_ = std::clamp(static_cast<int32_t>(std::ceil((area.y1 - area.y0) / cell_)), 1, 512);
    cells_.resize(static_cast<size_t>(cols_) * static_cast<size_t>(rows_));
  }

  void add(const Box& b) {
    const size_t k = boxes_.size();
    boxes_.push_back(b);
    seen_.push_back(0);
    for_cells(b, [&](std::vector<size_t>& cell) { cell.push_back(k); });
  }

  // Sum of the overlaps of `b` with the boxes filed.
  double overlap_with(const Box& b) {
    ++stamp_;
    double sum = 0;
    for_cells(b, [&](std::vector<size_t>& cell) {
      for (size_t k : cell) {
        if (seen_[k] == stamp_) continue;
        seen_[k] = stamp_;
        sum += overlap(b, boxes_[k]);
      }
    });
    return sum;
  }

 private:
  int32_t col(double x) const {
    const double c = std::floor((x - area_.x0) / cell_);
    return static_cast<int32_t>(std::clamp(std::isfinite(c) ? c : 0.0, 0.0, static_cast<double>(cols_ - 1)));
  }
  int32_t row(double y) const {
    const double r = std::floor((y - area_.y0) / cell_);
    return static_cast<int32_t>(std::clamp(std::isfinite(r) ? r : 0.0, 0.0, static_cast<double>(rows_ - 1)));
  }
  template <typename F>
  void for_cells(const Box& b, F f) {
    for (int32_t r = row(b.y0); r <= row(b.y1); ++r)
      for (int32_t c = col(b.x0); c <= col(b.x1); ++c)
        f(cells_[static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(c)]);
  }

  Box area_;
  double cell_;
  int32_t cols_ = 1, rows_ = 1;
  std::vector<std::vector<size_t>> cells_;
  std::vector<Box> boxes_;
  std::vector<uint64_t> seen_;  // the stamp of the last query that summed it
  uint64_t stamp_ = 0;
};

}  // namespace

std::vector<LabelSpot> place_labels(const std::vector<Point>& points, const std::vector<Point>& sizes,
                                    double mark, const Box& area, Point away) {
  // The eight places: right, left, above, below and the four corners, as
  // unit directions; the label's box touches the mark's circle (enlarged by
  // a gap) on that side.
  static constexpr double d = 0.70710678118654752;
  static constexpr std::array<Point, 8> dirs = {
      Point{1, 0}, Point{d, -d}, Point{d, d}, Point{0, -1}, Point{0, 1}, Point{-1, 0}, Point{-d, -d}, Point{-d, d}};
  const double gap = mark + 2.0;

  double tallest = 2 * mark, covered = 0;
  for (const Point& s : sizes) tallest = std::max(tallest, s.y), covered += s.x * s.y;
  // Labels that would cover the plot one and a half times leave no room to
  // find: each goes to its first place.
  const bool crowded = covered > 1.5 * (area.x1 - area.x0) * (area.y1 - area.y0);
  BoxIndex placed(area, 2 * tallest);
  for (const Point& p : points) placed.add({p.x - mark, p.y - mark, p.x + mark, p.y + mark});

  std::vector<LabelSpot> out;
  out.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const Point p = points[i];
    const double w = sizes[i].x, h = sizes[i].y;
    // Directions pointing away from `away` first; ties keep the order above.
    double ax = p.x - away.x, ay = p.y - away.y;
    const double len = std::hypot(ax, ay);
    if (len > 0) ax /= len, ay /= len;
    std::array<int, 8> order{0, 1, 2, 3, 4, 5, 6, 7};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const double da = dirs[a].x * ax + dirs[a].y * ay, db = dirs[b].x * ax + dirs[b].y * ay;
      return da > db + 1e-9;
    });

    Box best;
    double best_cost = -1;
    bool found = false;
    int32_t ring = 0;
    // The places beside the mark, then the same directions farther out,
    // where the label hangs on a leader line.
    for (int32_t r = 0; r < kRings && !found; ++r) {
      const double far = r * (h + 2.0);
      for (int k : order) {
        const Point u = dirs[k];
        // The box's nearest edge (or corner) lies `gap` from the point along u.
        const double sx = u.x > 0 ? 1 : u.x < 0 ? -1 : 0, sy = u.y > 0 ? 1 : u.y < 0 ? -1 : 0;
        const double g = (sx != 0 && sy != 0 ? gap * d : gap) + far;
        const double cx = p.x + sx * (g + w / 2), cy = p.y + sy * (g + h / 2);
        const Box b{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
        if (crowded) {
          best = b;
          break;
        }
        const double cost = outside(b, area) * 4 + placed.overlap_with(b);
        if (cost == 0) {
          best = b;
          found = true;
          ring = r;
          break;
        }
        if (r == 0 && (best_cost < 0 || cost < best_cost)) best = b, best_cost = cost;
      }
      if (crowded) break;
    }
    // A label never leaves the plot: moved inside, whatever it then covers.
    const double dx = best.x0 < area.x0 ? area.x0 - best.x0 : best.x1 > area.x1 ? std::max(area.x1 - best.x1, area.x0 - best.x0) : 0;
    const double dy = best.y0 < area.y0 ? area.y0 - best.y0 : best.y1 > area.y1 ? std::max(area.y1 - best.y1, area.y0 - best.y0) : 0;
    best = {best.x0 + dx, best.y0 + dy, best.x1 + dx, best.y1 + dy};
    if (!crowded) placed.add(best);
    out.push_back({best, found, found && ring > 0});
  }
  return out;
}

}  // namespace talvoren::html
