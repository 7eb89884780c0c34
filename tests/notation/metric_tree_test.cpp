// Metric trees: the divisions of a bar by signature, the depth down to a
// 32nd note, the subdivision counts and the place of each node in the bar.
#include <functional>

#include <gtest/gtest.h>

#include "notation/notation.h"

namespace {

// "2 3" for a node holding a standard division of 2 and an alternative of 3.
std::string divisionKeys(const MetricTree& node) {
    std::string text;
    for (const auto& [key, division] : node.divisions()) {
        text += (text.empty() ? "" : " ") + std::to_string(key) + (division.alternative ? "a" : "");
    }
    return text;
}

const MetricTree& child(const MetricTree& node, int32_t key, size_t index) {
    return *node.divisions().at(key).children.at(index);
}

// The root, the first part of its standard division and the first part of its alternative are read
// as keys, then the counts. The depth is the number of factors on the standard path and
// divisionsOfBar() their product, which is also the number of 32nd notes in the bar.
TEST(MetricTrees, DivisionsDepthAndCountsBySignature) {
    struct Case {
        int32_t numerator;
        int32_t denominator;
        const char* root;           // divisions of the bar
        int32_t standard;           // the standard division of the bar
        const char* standardChild;  // divisions of its first part
        const char* otherChild;     // divisions of the first part of the alternative
        int32_t depth;
        int32_t divisionsOfBar;
    };
    // 12/8 divides by 2, 2, 3, 2 and 2: five levels and 48 parts. 5/4 divides by 5, 2, 2 and 2:
    // four levels and 40 parts.
    const Case kCases[] = {
        {4, 4, "2 3a", 2, "2 3a", "2", 5, 32},
        {3, 4, "2a 3", 3, "2 3a", "2", 4, 24},
        {6, 8, "2 3a", 2, "2a 3", "3", 4, 24},
        {12, 8, "2 3a", 2, "2 3a", "2", 5, 48},
        // Numerators without a beat group: that many simple beats.
        {5, 4, "2a 5", 5, "2 3a", "2", 4, 40},
        {7, 8, "2a 7", 7, "2 3a", "2", 3, 28},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        auto tree = MetricTree::create(TimeSignature{c.numerator, c.denominator}, kNotationFinestValue);
        EXPECT_EQ(divisionKeys(*tree), c.root);
        EXPECT_EQ(divisionKeys(child(*tree, c.standard, 0)), c.standardChild);
        const int32_t other = c.standard == 2 ? 3 : 2;
        EXPECT_EQ(divisionKeys(child(*tree, other, 0)), c.otherChild);
        EXPECT_EQ(tree->depth(), c.depth);
        EXPECT_EQ(tree->divisionsOfBar(), c.divisionsOfBar);
        EXPECT_EQ(tree->divisionsFromLevel(), c.divisionsOfBar);
    }
}

TEST(MetricTrees, CountsBelowALevel) {
    auto tree = MetricTree::create(TimeSignature{4, 4}, kNotationFinestValue);
    // The second half covers 16 of the 32 parts, and one step further down each of its quarters
    // covers 8. divisionsOfBar() stays 32 on an inner node too.
    MetricTree& half = const_cast<MetricTree&>(child(*tree, 2, 1));
    EXPECT_EQ(half.level(), 1);
    EXPECT_EQ(half.divisionsOfBar(), 32);
    EXPECT_EQ(half.divisionsFromLevel(), 16);
    EXPECT_EQ(half.divisionsBelowLevel(), 8);
}

TEST(MetricTrees, NodesKnowTheirPlaceInTheBar) {
    auto tree = MetricTree::create(TimeSignature{4, 4}, kNotationFinestValue);
    const MetricTree& secondHalf = child(*tree, 2, 1);
    const MetricTree& fourthBeat = child(secondHalf, 2, 1);
    // Two halvings give a scale of 2 * 2 = 4 and a length of 1/4. The offset is 1/2 for the second
    // half plus 1/4 within it.
    EXPECT_EQ(fourthBeat.scale(), 4);
    EXPECT_DOUBLE_EQ(fourthBeat.fraction(), 0.25);
    EXPECT_DOUBLE_EQ(fourthBeat.offset(), 0.75);
    // On the standard path no node reaches past the bar's end.
    std::function<void(const MetricTree&)> walk = [&](const MetricTree& node) {
        EXPECT_LE(node.offset() + node.fraction(), 1.0 + 1e-12);
        for (const auto& [key, division] : node.divisions()) {
            if (!division.alternative) {
                for (const auto& part : division.children) {
                    walk(*part);
                }
            }
        }
    };
    walk(*tree);
}

TEST(MetricTrees, TheStandardAncestorIsTheFirstNodeOffTheStandardPath) {
    auto tree = MetricTree::create(TimeSignature{4, 4}, kNotationFinestValue);
    const MetricTree& beat = child(child(*tree, 2, 0), 2, 1);
    EXPECT_EQ(beat.standardAncestor(), nullptr);
    // This third is a part of the alternative division, and the node inside it belongs to a
    // standard division of the third. Its ancestor is still the third, where the path left the
    // standard one.
    const MetricTree& third = child(*tree, 3, 2);
    const MetricTree& inThird = child(third, 2, 0);
    EXPECT_EQ(inThird.standardAncestor(), &third);
    EXPECT_EQ(tree->standardAncestor(), nullptr);
}

TEST(MetricTrees, RebuildAndEnsureDivided) {
    auto tree = MetricTree::create(TimeSignature{4, 4}, kNotationFinestValue);
    tree->rebuild(TimeSignature{3, 4});
    EXPECT_EQ(divisionKeys(*tree), "2a 3");
    EXPECT_EQ(tree->depth(), 4);
    // After the rebuild this eighth is not divided yet, although depth() already counts four
    // levels. ensureDivided() changes the node, hence the cast of the const reference from
    // child().
    MetricTree& leaf = const_cast<MetricTree&>(child(child(*tree, 3, 0), 2, 0));
    EXPECT_TRUE(leaf.divisions().empty());
    leaf.ensureDivided();
    EXPECT_EQ(divisionKeys(leaf), "2 3a");
}

TEST(MetricTrees, DepthEndsForEverySignatureTheNotationTakes) {
    for (int32_t numerator = 1; numerator <= kMaxNotationMeterPart; ++numerator) {
        for (int32_t denominator : {1, 2, 4, 8, 16, 32}) {
            const int32_t depth = metricDepth(TimeSignature{numerator, denominator}, kNotationFinestValue);
            // Zero is a valid depth: a bar of 1/32 is no longer than the finest value.
            EXPECT_GE(depth, 0) << numerator << "/" << denominator;
            EXPECT_LE(depth, kMaxGridDepth) << numerator << "/" << denominator;
        }
    }
}

TEST(MetricTrees, SignaturesTheNotationReads) {
    struct Case {
        TimeSignature in;
        bool notated;
        TimeSignature out;
    };
    // Both signatures with a denominator of 0 read as 4/4, and the 3 of the second is not kept.
    // For the refused ones out is not looked at.
    const Case kCases[] = {
        {{0, 0}, true, {4, 4}}, {{3, 0}, true, {4, 4}}, {{7, 8}, true, {7, 8}},
        {{33, 4}, false, {}},   {{4, 64}, false, {}},
    };
    for (const Case& c : kCases) {
        TimeSignature out{};
        EXPECT_EQ(notationSignature(c.in, &out), c.notated) << c.in.numerator << "/" << c.in.denominator;
        if (c.notated) {
            EXPECT_EQ(out.numerator, c.out.numerator);
            EXPECT_EQ(out.denominator, c.out.denominator);
        }
    }
    // The document's own functions keep their values for 5/4.
    EXPECT_EQ(timeSignatureBeatGroup(TimeSignature{5, 4}), 0);
    // 5/4 has no beat group of its own, so the notation takes all 5 beats as one group, and level
    // 0 divides by 5 before level 1 halves the beat.
    EXPECT_EQ(notationMeter(TimeSignature{5, 4}).beatGroup, 5);
    EXPECT_EQ(notationLevelFactor(TimeSignature{5, 4}, 0), 5);
    EXPECT_EQ(notationLevelFactor(TimeSignature{5, 4}, 1), 2);
    // 12/8 halves twice, into half bars and dotted quarters, so the factor 3 comes at level 2.
    EXPECT_EQ(notationLevelFactor(TimeSignature{12, 8}, 2), 3);
}

}  // namespace
