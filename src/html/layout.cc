// Placement of point labels in a plot.

#include <algorithm>
#include <array>
#include <cmath>

#include "html/html.h"

namespace talvoren::html {

namespace {

double overlap(const Box& a, const Box& b) {
  const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  return w > 0 && h > 0 ? w * h : 0.0;
}

double outside(const Box& b, const Box& area) {
  const double inside = overlap(b, area);
  return (b.x1 - b.x0) * (b.y1 - b.y0) - inside;
}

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

  std::vector<Box> marks;
  marks.reserve(points.size());
  for (const Point& p : points) marks.push_back({p.x - mark, p.y - mark, p.x + mark, p.y + mark});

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
    for (int k : order) {
      const Point u = dirs[k];
      // The box's nearest edge (or corner) lies `gap` from the point along u.
      const double sx = u.x > 0 ? 1 : u.x < 0 ? -1 : 0, sy = u.y > 0 ? 1 : u.y < 0 ? -1 : 0;
      const double g = sx != 0 && sy != 0 ? gap * d : gap;
      const double cx = p.x + sx * (g + w / 2), cy = p.y + sy * (g + h / 2);
      const Box b{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
      double cost = outside(b, area) * 4;
      for (const LabelSpot& s : out) cost += overlap(b, s.box);
      for (size_t j = 0; j < marks.size(); ++j) cost += overlap(b, marks[j]);
      if (cost == 0) {
        best = b;
        found = true;
        break;
      }
      if (best_cost < 0 || cost < best_cost) best = b, best_cost = cost;
    }
    out.push_back({best, found});
  }
  return out;
}

}  // namespace talvoren::html
