#pragma once

// Walks over a parsed tree without recursion: a part may nest elements a
// hundred thousand levels deep, more than any call stack holds.

#include <libxml/tree.h>

namespace vorlin {

// Calls enter(node) for `root` and for every node below it, in document
// order, and leave(node) once everything below that node is done (right
// away when enter answered false, which skips its children). The handlers
// may not unlink the node at hand or any of its ancestors.
template <class Node, class Enter, class Leave>
void walk_tree(Node* root, Enter&& enter, Leave&& leave)
{
    Node* node = root;
    for (;;) {
        if (enter(node) && node->children) {
            node = node->children;
            continue;
        }
        for (;;) {
            leave(node);
            if (node == root) return;
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
        }
    }
}

template <class Node, class Enter>
void walk_tree(Node* root, Enter&& enter)
{
    walk_tree(root, enter, [](Node*) {});
}

} // namespace vorlin
