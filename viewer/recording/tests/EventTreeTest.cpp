/*
 * Tests the splay tree that holds NaEvent values and the overlap walk over it. The tree keeps one
 * node per (start, end) pair, so the tests compare it with a std::set of keys through an in-order
 * walk. CollectOverlappingEvents is checked twice: against fixed cases that pin its walk order and
 * its pruning, and against a brute-force scan on random events no longer than 60, where pruning
 * loses nothing.
 */
#include "viewer/recording/DataCtrl.h"
#include "viewer/recording/EventOverlapTraversaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>

namespace {

NaEvent Event(int start, int end, int type = 0) {
    NaEvent e;
    e.start = start;
    e.end = end;
    e.type = type;
    return e;
}

using Key = std::pair<int, int>;

// Walks with an explicit stack instead of recursion, so a deep, unbalanced splay tree cannot
// exhaust the call stack; each node is emitted after its whole left subtree, which gives the keys
// in the tree's sort order.
std::vector<Key> InOrder(const ostd::tree::splay_tree<NaEvent>& tree) {
    std::vector<Key> keys;
    std::vector<const ostd::tree::splay_node<NaEvent>*> stack;
    const auto* n = tree.root;
    while (n != nullptr || !stack.empty()) {
        while (n != nullptr) {
            stack.push_back(n);
            n = n->left;
        }
        n = stack.back();
        stack.pop_back();
        keys.emplace_back(n->value.start, n->value.end);
        n = n->right;
    }
    return keys;
}

TEST(EventTree, KeepsOneEventPerStartAndEndInOrder) {
    ostd::tree::splay_tree<NaEvent> tree;
    tree.insert(Event(10, 70));
    tree.insert(Event(10, 70, 4)); // a duplicate (start, end) is dropped, whatever its type
    EXPECT_EQ(tree.count, 1);
    // The first insert wins: the later event with type 4 did not replace it.
    EXPECT_EQ(tree.root->value.type, 0);

    // Random inserts with repeats: the tree holds the set of keys, sorted by start then end.
    std::mt19937 rng(7);
    std::set<Key> expected{{10, 70}};
    for (int i = 0; i < 2000; ++i) {
        const int start = static_cast<int>(rng() % 500);
        // The length is 0, 30 or 60, so 2000 draws fall on at most 500 x 3 = 1500 distinct keys
        // and repeats are certain.
        const int end = start + static_cast<int>(rng() % 3) * 30;
        tree.insert(Event(start, end));
        expected.emplace(start, end);
    }
    EXPECT_EQ(tree.count, static_cast<int>(expected.size()));
    EXPECT_EQ(InOrder(tree), std::vector<Key>(expected.begin(), expected.end()));
    tree.clear();
    EXPECT_EQ(tree.count, 0);
    // After clear the tree is empty and its root is null.
    EXPECT_EQ(tree.root, nullptr);
}

struct OverlapCase {
    const char* what;
    std::vector<Key> events; // inserted in this order
    int from;
    int to;
    std::vector<Key> expected; // in walk order
};

TEST(EventTree, OverlapWalkFollowsTheTree) {
    const OverlapCase cases[] = {
        {"only the event that covers the range", {{0, 60}, {100, 160}, {200, 260}}, 150, 150, {{100, 160}}},
        // Inserting 10, 30, then 20 leaves 20 at the root with 10 on its left and 30 on its right.
        {"root, then the right child, then the left", {{10, 40}, {30, 40}, {20, 40}}, 0, 100,
         {{20, 40}, {30, 40}, {10, 40}}},
        // (39, 120) prunes its left subtree (39 + 60 < 100), where (39, 100) lies: it is missed.
        {"a long event behind a pruned left link is missed", {{39, 100}, {39, 120}}, 100, 300, {{39, 120}}},
        {"ranges outside every event", {{0, 60}, {100, 160}}, 400, 500, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataCtrl data;
        for (const auto& [start, end] : c.events) {
            data.m_events.insert(Event(start, end));
        }
        std::vector<NaEvent> out{Event(1, 2)}; // emptied first
        CollectOverlappingEvents(out, data, c.from, c.to);
        std::vector<Key> got;
        for (const auto& e : out) {
            got.emplace_back(e.start, e.end);
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Lengths of 0 to 60 keep every event within the 60-unit pruning margin that the third fixed case
// shows, so the walk must find exactly the events the scan finds.
TEST(EventTree, OverlapEqualsBruteForceForEventsUpToOneMinute) {
    std::mt19937 rng(11);
    DataCtrl data;
    std::set<Key> all;
    for (int i = 0; i < 3000; ++i) {
        const int start = static_cast<int>(rng() % 20000);
        const int end = start + static_cast<int>(rng() % 61);
        data.m_events.insert(Event(start, end));
        all.emplace(start, end);
    }
    for (int q = 0; q < 200; ++q) {
        const int from = static_cast<int>(rng() % 20000);
        const int to = from + static_cast<int>(rng() % 400);
        std::vector<NaEvent> out;
        CollectOverlappingEvents(out, data, from, to);
        std::set<Key> got;
        for (const auto& e : out) {
            got.emplace(e.start, e.end);
        }
        std::set<Key> expected;
        for (const auto& k : all) {
            // Both ends are inclusive: event (10, 70) overlaps the range 70..100 because 70 >= 70.
            if (k.second >= from && k.first <= to) {
                expected.insert(k);
            }
        }
        // ASSERT stops at the first wrong range, and the message names that range.
        ASSERT_EQ(got, expected) << "range " << from << ".." << to;
    }
}

} // namespace
