// A many-to-many relation between two kinds of objects, kept as intrusive
// doubly linked lists: every link node is on the list of its first object and
// on the list of its second object. Node derives from the relation and adds
// the link's own data. The lists are plain head pointers held by the objects.
// Nodes are created with new by the caller and freed by unlink (through the
// virtual destructor). Single threaded; no allocation besides the nodes.
#pragma once

namespace Util
{
template <class A, class B, class Node> class CBinaryRelation
{
public:
    CBinaryRelation() = default;
    CBinaryRelation(const CBinaryRelation&) = delete;
    CBinaryRelation& operator=(const CBinaryRelation&) = delete;
    // Destroys and frees the node; it must already be off both lists.
    virtual ~CBinaryRelation() = default;

    A* first = nullptr;
    B* second = nullptr;
    Node* nextOfSecond = nullptr;  // next link of the same second object
    Node** prevOfSecond = nullptr; // the pointer that points at this node in that list
    Node* nextOfFirst = nullptr;   // next link of the same first object
    Node** prevOfFirst = nullptr;

    // Stores both ends and puts the node at the head of both lists.
    static void link(Node* node, A* a, B* b, Node*& headOfFirst, Node*& headOfSecond)
    {
        node->first = a;
        node->second = b;
        node->nextOfFirst = headOfFirst;
        if (headOfFirst)
            headOfFirst->prevOfFirst = &node->nextOfFirst;
        node->prevOfFirst = &headOfFirst;
        headOfFirst = node;
        node->nextOfSecond = headOfSecond;
        if (headOfSecond)
            headOfSecond->prevOfSecond = &node->nextOfSecond;
        node->prevOfSecond = &headOfSecond;
        headOfSecond = node;
    }

    // Takes the node off both lists, clears its six pointers and deletes it.
    static void unlink(Node* node)
    {
        if (node->prevOfFirst)
            *node->prevOfFirst = node->nextOfFirst;
        if (node->nextOfFirst)
            node->nextOfFirst->prevOfFirst = node->prevOfFirst;
        if (node->prevOfSecond)
            *node->prevOfSecond = node->nextOfSecond;
        if (node->nextOfSecond)
            node->nextOfSecond->prevOfSecond = node->prevOfSecond;
        node->first = nullptr;
        node->second = nullptr;
        node->nextOfFirst = node->nextOfSecond = nullptr;
        node->prevOfFirst = node->prevOfSecond = nullptr;
        delete node;
    }

    // Unlinks every node of one list (a first object's or a second object's),
    // head first, until the list is empty.
    static void unlinkAll(Node*& head)
    {
        while (head)
            unlink(head);
    }
};
} // namespace Util
