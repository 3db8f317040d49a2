#pragma once

#include <functional>
#include <vector>

// A binary search tree with top-down splaying (Sleator and Tarjan), the visitor base class of its
// walks and the walk itself. The tree holds at most one element of each equal key.
namespace ostd::tree {

template <class T>
struct splay_node {
    splay_node* left = nullptr;
    splay_node* right = nullptr;
    T value;
};

template <class T>
class traversaler {
public:
    virtual ~traversaler() = default;
    virtual void visit(const T&) {}
    virtual bool go_left() { return false; }
    virtual bool go_right() { return false; }
};

template <class T, class Less = std::less<T>, class Equal = std::equal_to<T>>
class splay_tree {
public:
    using node = splay_node<T>;

    splay_tree() = default;
    splay_tree(const splay_tree&) = delete;
    splay_tree& operator=(const splay_tree&) = delete;
    virtual ~splay_tree() { clear(); }

    // Inserts a copy of value into the tree rooted at r and returns the new root, which the caller
    // stores. An element equal to value already present leaves the tree as it is.
    node* insert(const T& value, node* r) {
        if (r == nullptr) {
            count = 1;
            return new node{nullptr, nullptr, value};
        }
        r = splay(r, value);
        if (Equal{}(value, r->value)) {
            return r;
        }
        auto* n = new node{nullptr, nullptr, value};
        if (Less{}(value, r->value)) {
            n->right = r;
            n->left = r->left;
            r->left = nullptr;
        } else {
            n->left = r;
            n->right = r->right;
            r->right = nullptr;
        }
        ++count;
        return n;
    }

    void insert(const T& value) { root = insert(value, root); }

    // Top-down splay of the tree rooted at t at key; returns the new root.
    static node* splay(node* t, const T& key) {
        if (t == nullptr) {
            return nullptr;
        }
        node header;
        node* l = &header; // rightmost of the left tree
        node* r = &header; // leftmost of the right tree
        const Less less;
        for (;;) {
            if (less(key, t->value)) {
                if (t->left == nullptr) {
                    break;
                }
                if (less(key, t->left->value)) {
                    node* y = t->left; // rotate right
                    t->left = y->right;
                    y->right = t;
                    t = y;
                    if (t->left == nullptr) {
                        break;
                    }
                }
                r->left = t; // link right
                r = t;
                t = t->left;
            } else if (less(t->value, key)) {
                if (t->right == nullptr) {
                    break;
                }
                if (less(t->right->value, key)) {
                    node* y = t->right; // rotate left
                    t->right = y->left;
                    y->left = t;
                    t = y;
                    if (t->right == nullptr) {
                        break;
                    }
                }
                l->right = t; // link left
                l = t;
                t = t->right;
            } else {
                break;
            }
        }
        l->right = t->left;
        r->left = t->right;
        t->left = header.right;
        t->right = header.left;
        return t;
    }

    void clear() {
        std::vector<node*> stack;
        if (root != nullptr) {
            stack.push_back(root);
        }
        while (!stack.empty()) {
            node* n = stack.back();
            stack.pop_back();
            if (n->left != nullptr) {
                stack.push_back(n->left);
            }
            if (n->right != nullptr) {
                stack.push_back(n->right);
            }
            delete n;
        }
        root = nullptr;
        count = 0;
    }

    node* root = nullptr;
    int count = 0;
};

// Depth-first walk driven by the visitor: a node is visited, then its left child is pushed when
// go_left() says so and its right child when go_right() says so; the right subtree is therefore
// walked before the left one.
template <class T, class Less, class Equal>
void traverse(traversaler<T>& visitor, const splay_tree<T, Less, Equal>& tree) {
    using node = typename splay_tree<T, Less, Equal>::node;
    std::vector<const node*> stack{tree.root};
    while (!stack.empty()) {
        const node* n = stack.back();
        stack.pop_back();
        if (n == nullptr) {
            continue;
        }
        visitor.visit(n->value);
        if (visitor.go_left()) {
            stack.push_back(n->left);
        }
        if (visitor.go_right()) {
            stack.push_back(n->right);
        }
    }
}

} // namespace ostd::tree
