// The metric tree of a time signature: the bar divided into halves (4 and
// 12 beats), beat groups and the beats' parts, each division with one
// alternative beside it (triple beside duple, duple beside the others); its
// depth down to a finest note value, and the subdivision counts of a level.
// Owns no globals.
#include <cmath>

#include "notation/notation.h"

namespace {

// Doublings of the depth walk: far more than any finest value needs.
constexpr int32_t kMaxDepthSteps = 64;

// The factor of level i below the bar: 2 (with a half-bar split), the beat
// group, the meter kind, then halves.
int32_t countedFactor(const NotationMeter& meter, int32_t level) {
    // With a half-bar split, level 0 is that split and the remaining levels shift down by one;
    // without it, 5/4 gives the factors 5, 2, 2 and so on.
    if (meter.halfBarSplit != 0) {
        if (level == 0) {
            return meter.halfBarSplit;
        }
        --level;
    }
    if (level == 0) {
        return meter.beatGroup;
    }
    return level == 1 ? meter.meterKind : 2;
}

}  // namespace

// Counts the levels whose note value is not finer than the finest one, by multiplying the bar's
// denominator through the same factors as countedFactor. For 5/4 and 32 the values are 0.8 for the
// bar, then 4, 8, 16 and 32; the next, 64, is too fine, so the depth is 4.
int32_t metricDepth(const TimeSignature& signature, int32_t finest) {
    if (signature.numerator <= 0 || signature.denominator <= 0) {
        return 0;
    }
    const NotationMeter meter = notationMeter(signature);
    const double e = finest;
    // The bar as a note denominator.
    double d = static_cast<double>(signature.denominator) / signature.numerator;
    int32_t result = 0;
    if (meter.halfBarSplit != 0) {
        result = 1;
        d *= meter.halfBarSplit;
    }
    // A finest value coarser than the bar, or than the half bar when there is a split, gives one
    // less: -1 or 0.
    if (d > e) {
        return result - 1;
    }
    if (e < d * meter.beatGroup) {
        return result;
    }
    double t = d * meter.beatGroup * meter.meterKind;
    if (e < t) {
        return result + 1;
    }
    t *= 2.0;
    if (e < t) {
        return result + 2;
    }
    int32_t depth = result + 2;
    for (int32_t step = 0; step < kMaxDepthSteps && !(t > e); ++step) {
        t *= 2.0;
        ++depth;
    }
    return depth;
}

MetricTree::MetricTree(const TimeSignature& signature, int32_t finest, int32_t level,
                       int32_t alternative, MetricTree* parent, int32_t count, int32_t index)
    : level_(level),
      finest_(finest),
      signature_(signature),
      alternative_(alternative),
      parent_(parent),
      count_(count),
      index_(index) {}

std::unique_ptr<MetricTree> MetricTree::create(const TimeSignature& signature, int32_t finest) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<MetricTree> root(new MetricTree(signature, finest, 0, 0, nullptr, 1, 0));
    root->build();
    return root;
}

// Destroys all nodes below this one, so pointers to them become invalid. The zeroed counts and
// depth mean "not computed yet" and are worked out again on request; finest_ stays as it was.
void MetricTree::rebuild(const TimeSignature& signature) {
    divisions_.clear();
    signature_ = signature;
    cachedDepth_ = 0;
    divisionsFromLevel_ = 0;
    divisionsBelowLevel_ = 0;
    divisionsOfBar_ = 0;
    build();
}

// Nodes at the bottom of the built tree have no divisions; this adds one further layer on demand
// and leaves a divided node alone.
void MetricTree::ensureDivided() {
    if (divisions_.empty()) {
        divide(2);
    }
}

void MetricTree::build() {
    if (signature_.numerator <= 0 || signature_.denominator <= 0) {
        return;
    }
    const NotationMeter meter = notationMeter(signature_);
    if (meter.halfBarSplit == 2) {
        divide(2);
        // Both divisions are expanded, the alternative thirds as well as the halves.
        for (auto& [key, division] : divisions_) {
            for (auto& child : division.children) {
                child->expand();
            }
        }
    } else {
        expand();
    }
}

void MetricTree::expand() {
    const NotationMeter meter = notationMeter(signature_);
    if (meter.beatGroup == 0) {
        return;
    }
    divide(meter.beatGroup);
    if (meter.meterKind == 0) {
        return;
    }
    for (auto& [key, division] : divisions_) {
        for (auto& child : division.children) {
            child->divide(meter.meterKind);
        }
    }
}

// Divisions are keyed by their number of parts, so dividing again by the same n replaces the old
// children. A standard node divided by 3 gets key 3 and an alternative key 2; a node that is
// itself alternative gets only key n, which keeps alternatives from nesting.
void MetricTree::divide(int32_t n) {
    // The children of an alternative division, and all below them, are alternative.
    const auto makeDivision = [this](int32_t parts, bool alternativeDivision) {
        Division division;
        division.alternative = alternativeDivision;
        const int32_t flag = alternativeDivision ? 1 : alternative_;
        for (int32_t i = 0; i < parts; ++i) {
            // The children keep a raw pointer to this node. It stays valid because the parent owns
            // them and nodes cannot be copied.
            division.children.push_back(std::unique_ptr<MetricTree>(
                new MetricTree(signature_, finest_, level_ + 1, flag, this, parts, i)));
        }
        return division;
    };
    divisions_[n] = makeDivision(n, false);
    if (alternative_ == 0) {
        const int32_t other = n == 2 ? 3 : 2;
        divisions_[other] = makeDivision(other, true);
    }
}

int32_t MetricTree::depth() {
    // 0 doubles as the unset mark, so a true depth of 0 is merely computed again on each call.
    if (cachedDepth_ == 0) {
        cachedDepth_ = metricDepth(signature_, finest_);
    }
    return cachedDepth_;
}

void MetricTree::countSubdivisions() {
    // Starting at 1 also marks the counts as computed when the signature has no usable parts.
    divisionsFromLevel_ = 1;
    divisionsBelowLevel_ = 1;
    divisionsOfBar_ = 1;
    if (signature_.numerator <= 0 || signature_.denominator <= 0) {
        return;
    }
    const NotationMeter meter = notationMeter(signature_);
    const int32_t levels = metricDepth(signature_, finest_);
    for (int32_t i = 0; i < levels; ++i) {
        const int32_t factor = countedFactor(meter, i);
        divisionsOfBar_ *= factor;
        // For 5/4 with finest 32 the factors are 5, 2, 2, 2: the bar has 40 divisions, and a node
        // at level 1 has 8 from its level and 4 below it. The node's own count_ plays no part, so
        // alternative nodes are counted by the standard factors.
        if (i >= level_) {
            divisionsFromLevel_ *= factor;
        }
        if (i > level_) {
            divisionsBelowLevel_ *= factor;
        }
    }
}

int32_t MetricTree::divisionsFromLevel() {
    if (divisionsFromLevel_ == 0) {
        countSubdivisions();
    }
    return divisionsFromLevel_;
}

int32_t MetricTree::divisionsBelowLevel() {
    if (divisionsBelowLevel_ == 0) {
        countSubdivisions();
    }
    return divisionsBelowLevel_;
}

int32_t MetricTree::divisionsOfBar() {
    if (divisionsOfBar_ == 0) {
        countSubdivisions();
    }
    return divisionsOfBar_;
}

// The product of the part counts up to the root: a third of a half bar has scale 2 * 3 = 6.
int32_t MetricTree::scale() const { return parent_ == nullptr ? 1 : parent_->scale() * count_; }

double MetricTree::fraction() const { return 1.0 / scale(); }

double MetricTree::offset() const {
    // Adds up the starts along the path, as a share of the bar: the last third of the second half
    // begins at 1/2 + 2/6 = 0.833.
    return parent_ == nullptr ? 0.0 : parent_->offset() + static_cast<double>(index_) / scale();
}

const MetricTree* MetricTree::standardAncestor() const {
    // The root has no parent level to compare with, so it is never returned; nullptr means that
    // each division on the path follows the standard factors.
    for (const MetricTree* node = this; node->parent_ != nullptr; node = node->parent_) {
        if (node->count_ != notationLevelFactor(signature_, node->parent_->level_)) {
            return node;
        }
    }
    return nullptr;
}
