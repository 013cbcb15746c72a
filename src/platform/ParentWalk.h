#pragma once

#include <optional>

// The editable rule's two questions about a parent chain, answered in one walk: the nearest
// strict ancestor that is editable (looked for among `limit` ancestors), and the element itself
// or its nearest ancestor of the wanted role (among `limit` elements, the element included). The
// walk ends at the application's root: nothing above it belongs to the application.
// `Tree` gives: Node parent(const Node&) (empty when none or unreadable), bool editable(const
// Node&), bool wanted(const Node&) and bool root(const Node&), for nodes other than the start.
template <typename Node>
struct ParentWalkResult {
    Node editableAncestor{};
    Node withRole{};
};

template <typename Node, typename Tree>
ParentWalkResult<Node> walkParents(const Node& start, bool startWanted, int limit, Tree& tree)
{
    ParentWalkResult<Node> result;
    if (startWanted)
        result.withRole = start;
    Node current = tree.parent(start);
    // `depth` counts ancestors: the element itself is number 0 of the role search's `limit`.
    for (int depth = 1; current && depth <= limit; ++depth) {
        if (tree.root(current))
            break;
        const bool needEditable = !result.editableAncestor;
        const bool needRole = !result.withRole && depth < limit;
        if (!needEditable && !needRole)
            break;
        if (needEditable && tree.editable(current))
            result.editableAncestor = current;
        if (needRole && tree.wanted(current))
            result.withRole = current;
        if (result.editableAncestor && (result.withRole || depth + 1 >= limit))
            break;
        current = tree.parent(current);
    }
    return result;
}
