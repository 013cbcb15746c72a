#include "platform/ParentWalk.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

// A chain: node 0 is the start, each node's parent is the next one; then the application's root
// and the desktop above it, which are neither editable nor of the wanted role.
struct Chain {
    int length = 0; // nodes below the root, the start included
    std::set<int> editableAt, wantedAt;
    int parentCalls = 0;

    int rootIndex() const { return length; }
    int parent(int n)
    {
        ++parentCalls;
        return n < 0 || n >= length + 1 ? -1 : n + 1;
    }
    bool editable(int n) const { return editableAt.count(n) > 0; }
    bool wanted(int n) const { return wantedAt.count(n) > 0; }
    bool root(int n) const { return n == rootIndex(); }
};

// Index -1 is "no node" for the walk's emptiness test.
struct Node {
    int i = -1;
    explicit operator bool() const { return i >= 0; }
    bool operator==(const Node&) const = default;
};

struct Tree {
    Chain& c;
    Node parent(const Node& n) { return Node{c.parent(n.i)}; }
    bool editable(const Node& n) { return c.editable(n.i); }
    bool wanted(const Node& n) { return c.wanted(n.i); }
    bool root(const Node& n) { return c.root(n.i); }
};

// The two walks as the reader used to make them: the provider's editable-ancestor walk over 40
// strict ancestors, and the role walk over 40 elements from the element itself.
Node oldEditableAncestor(Chain& c)
{
    int current = c.parent(0);
    for (int i = 0; current >= 0 && i < 40; ++i) {
        if (c.editable(current))
            return Node{current};
        current = c.parent(current);
    }
    return {};
}

Node oldAncestor(Chain& c)
{
    int current = 0;
    for (int i = 0; i < 40 && current >= 0; ++i) {
        if (c.wanted(current))
            return Node{current};
        current = c.parent(current);
    }
    return {};
}

TEST(ParentWalk, OneWalkAnswersAsTheTwoWalksDid)
{
    struct Case {
        const char* name;
        int length;
        std::set<int> editable, wanted;
    };
    const Case cases[] = {
        {"nothing found", 5, {}, {}},
        {"the start alone", 1, {}, {}},
        {"start of the wanted role; the start is never its own editable ancestor", 4, {0}, {0}},
        {"editable parent, web area above", 6, {1}, {3}},
        {"web area below an editable ancestor", 6, {4}, {2}},
        {"nearest of several", 8, {2, 5}, {3, 6}},
        {"editable at the 40th ancestor", 45, {40}, {}},
        {"editable at the 41st ancestor is too far", 45, {41}, {}},
        {"role at the 39th ancestor", 45, {}, {39}},
        {"role at the 40th ancestor is too far", 45, {}, {40}},
        {"both at the far edge", 45, {40}, {39}},
        {"deep chain without either", 100, {}, {}},
    };
    for (const Case& k : cases) {
        Chain c{k.length, k.editable, k.wanted};
        const Node editable = oldEditableAncestor(c);
        const Node role = oldAncestor(c);
        Tree tree{c};
        const auto walk = walkParents<Node>(Node{0}, c.wanted(0), 40, tree);
        EXPECT_EQ(walk.editableAncestor, editable) << k.name;
        EXPECT_EQ(walk.withRole, role) << k.name;
    }
}

TEST(ParentWalk, AsksEachParentOnceAndNothingAboveTheRoot)
{
    Chain c{5, {}, {}};
    Tree tree{c};
    walkParents<Node>(Node{0}, false, 40, tree);
    // Nodes 0..4 have parents 1..5; node 5 is the root, whose parent is never asked.
    EXPECT_EQ(c.parentCalls, 5);

    Chain found{10, {2}, {1}};
    Tree stop{found};
    walkParents<Node>(Node{0}, false, 40, stop);
    EXPECT_EQ(found.parentCalls, 2); // both answers at hand by the second ancestor
}

}
