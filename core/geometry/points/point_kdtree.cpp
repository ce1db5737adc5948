/*
 * Grows, searches and rebalances a binary tree over points. insert walks down to one leaf, appends
 * there and lets subdivide choose a plane, create two children and have distribute deal the points
 * out, until the leaves fit the capacity. has_point_within takes the same descent first and
 * crosses a plane only when the radius reaches past it. Changes of shape run forget_measures up
 * the parent links, so insert sets measured_ again once it has counted its own split.
 */
#include "core/geometry/points/point_kdtree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace x {

namespace {

float squared_distance(const vec3& a, const vec3& b) {
    vec3 d = a - b;
    return dot(d, d);
}

bool is_finite(const vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

// Children are freed here, while this node's members are still alive, because each dying child
// runs forget_measures up through its parent pointer.
PointKdTree::~PointKdTree() { clear(); }

bool PointKdTree::has_point_within(const vec3& q, float radius_squared) const {
    if (childCount == 0) {
        for (const vec3& p : points)
            if (radius_squared > squared_distance(p, q)) return true;
        return false;
    }
    if (childCount != 2) return false;
    int near_side = side_of(q);
    if (children[near_side]->has_point_within(q, radius_squared)) return true;
    // Points on the far side are at least |gap| away along splitAxis. With the plane at 3, q at 5
    // and radius_squared 4, even a point on the plane is 4 away and fails the strict test, so that
    // child is skipped.
    float gap = q[splitAxis] - splitValue;
    return radius_squared > gap * gap && children[1 - near_side]->has_point_within(q, radius_squared);
}

bool PointKdTree::insert(const vec3& point, std::size_t capacity, float balance) {
    if (!is_finite(point)) return false;
    if (capacity < 1) capacity = 1;  // a leaf of one point must still be able to split
    PointKdTree* node = this;
    std::size_t depth = 0;
    while (node->childCount == 2) {
        node = node->children[node->side_of(point)].get();
        ++depth;
    }
    if (node->childCount != 0) return false;
    node->points.push_back(point);
    if (!measured_) {
        measuredNodes_ = node_count();
        measuredHeight_ = height();
    }
    if (!node->subdivide(capacity)) {
        measured_ = true;
        return false;
    }
    // Only the split leaf's subtree changed.
    measuredNodes_ += node->node_count() - 1;
    // A split only adds nodes below one leaf, so the height can grow but not shrink.
    measuredHeight_ = std::max(measuredHeight_, depth + node->height());
    measured_ = true;
    if (!(balance > 0)) return false;
    double levels = double(measuredHeight_) + 1;
    // Seven nodes need at least 3 levels; a height of 3 means 4 levels, so the ratio is 0.75 and a
    // balance of 0.8 rebuilds. The ratio cannot exceed 1, so a balance above 1 rebuilds after
    // every split.
    double minimum = std::ceil(std::log2(double(measuredNodes_) + 1));
    if (!(double(balance) > minimum / levels)) return false;
    rebuild(capacity);
    return true;
}

void PointKdTree::reset() {
    clear();
    splitAxis = 0;
    splitValue = 0;
}

void PointKdTree::forget_measures() {
    for (PointKdTree* node = this; node; node = node->parent) node->measured_ = false;
}

void PointKdTree::clear() {
    forget_measures();
    children[0].reset();
    children[1].reset();
    childCount = 0;
    points = array<vec3>();
}

bool PointKdTree::subdivide(std::size_t capacity) {
    if (childCount != 0 || points.size() <= capacity) return false;
    const std::size_t n = points.size();
    vec3 lo = points[0], hi = points[0];
    for (const vec3& p : points) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const std::size_t m = n / 2;
    float best = -1;
    for (int axis = 0; axis < 3; ++axis) {
        // A score is at most half the axis's extent, so an axis that cannot beat best skips the
        // selection. With best at -1 the x axis passes even for identical points, so a plane is
        // always set.
        if (!(hi[axis] - lo[axis] > 2 * best)) continue;
        std::nth_element(points.begin(), points.begin() + m, points.begin() + n,
                         [axis](const vec3& a, const vec3& b) { return a[axis] < b[axis]; });
        float median = points[m][axis];
        float score = std::min(hi[axis] - median, median - lo[axis]);
        if (score > best) {
            best = score;
            splitAxis = static_cast<std::uint16_t>(axis);
            splitValue = median;
        }
    }
    forget_measures();
    for (auto& c : children) {
        c = std::make_unique<PointKdTree>();
        c->parent = this;
    }
    childCount = 2;
    distribute();
    children[0]->subdivide(capacity);
    children[1]->subdivide(capacity);
    return true;
}

void PointKdTree::distribute() {
    if (childCount != 2) return;
    forget_measures();
    const std::size_t n = points.size(), half = n / 2;
    std::size_t less = 0, equal = 0;
    for (const vec3& p : points) {
        if (splitValue > p[splitAxis]) ++less;
        else if (p[splitAxis] == splitValue) ++equal;
    }
    // Ties fill the lower child up to half: for 1, 2, 2, 2, 3 split at 2, less is 1 and half is 2,
    // so one tie goes low, giving {1, 2} and {2, 2, 3}. With the plane subdivide sets, the lower
    // child gets exactly half, so two or more points leave neither side empty.
    std::size_t equal_low = less + equal <= half ? equal : less < half ? half - less : 0;
    array<vec3>& low = children[0]->points;
    array<vec3>& high = children[1]->points;
    low.set_capacity(low.size() + less + equal_low, low.size());
    high.set_capacity(high.size() + n - less - equal_low, high.size());
    for (const vec3& p : points) {
        if (splitValue > p[splitAxis]) {
            low.push_back(p);
        } else if (p[splitAxis] == splitValue && equal_low > 0) {
            --equal_low;
            low.push_back(p);
        } else {
            high.push_back(p);
        }
    }
    points = array<vec3>();
}

bool PointKdTree::rebuild(std::size_t capacity) {
    forget_measures();
    array<vec3> all;
    all.set_capacity(point_count(), 0);
    // The points must be copied out before the children that own them are freed.
    collect_points(all);
    children[0].reset();
    children[1].reset();
    childCount = 0;
    points = std::move(all);
    return subdivide(capacity);
}

std::size_t PointKdTree::node_count() const {
    std::size_t n = 1;
    if (childCount == 2) n += children[0]->node_count() + children[1]->node_count();
    return n;
}

std::size_t PointKdTree::height() const {
    if (childCount != 2) return 0;
    return 1 + std::max(children[0]->height(), children[1]->height());
}

std::size_t PointKdTree::point_count() const {
    std::size_t n = points.size();
    if (childCount == 2) n += children[0]->point_count() + children[1]->point_count();
    return n;
}

void PointKdTree::collect_points(array<vec3>& out) const {
    for (const vec3& p : points) out.push_back(p);
    if (childCount == 2) {
        children[0]->collect_points(out);
        children[1]->collect_points(out);
    }
}

}  // namespace x
