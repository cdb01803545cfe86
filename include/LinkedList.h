// Pairs ordered by their first member, doubly linked lists that own copies of their elements,
// their iterator, and the list's merge sort.
#ifndef BREAKOUT_LINKEDLIST_H
#define BREAKOUT_LINKEDLIST_H

#include "Object.h"

#include <cassert>
#include <ostream>

namespace breakout_detail {
// Pair members are Objects, ints or (as the secondary member only) settings values; these give
// them one way to compare and print.
inline int PairCompare(int A, int B) { return A > B ? 1 : (A == B ? 0 : -1); }
inline int PairCompare(const Object &A, const Object &B) {
  return A > B ? 1 : (A == B ? 0 : -1);
}
inline ostream &PairPrint(ostream &O, int V) { return O << V; }
inline ostream &PairPrint(ostream &O, const Object &V) { return V.print(O); }
inline ostream &PairPrint(ostream &O, const VTExp *V) { return O << V; }
} // namespace breakout_detail

/// DataPair - a pair ordered and compared by its primary member P alone; S is never looked at.
template <class A, class B> class DataPair : public Object {
public:
  A P; ///< The primary member: decides order and equality.
  B S; ///< The secondary member.

  /// Default-constructs both members (a built-in member is left without a value).
  DataPair() {}
  DataPair(A p, B s) : P(p), S(s) {}
  DataPair(const DataPair &D) : Object(), P(D.P), S(D.S) {}
  DataPair &operator=(const DataPair &D) {
    P = D.P;
    S = D.S;
    return *this;
  }

  /// 1, 0 or -1 as P is greater than, equal to or less than the other pair's P.
  int Compare(const Object &O) const override {
    return breakout_detail::PairCompare(P, static_cast<const DataPair &>(O).P);
  }
  /// Writes P, ":", S and a line end.
  ostream &print(ostream &O) const override {
    breakout_detail::PairPrint(O, P);
    O << ":";
    breakout_detail::PairPrint(O, S);
    return O << std::endl;
  }

  A &GetPrimary() { return P; }
  const A &GetPrimary() const { return P; }
  B &GetSecondary() { return S; }
  const B &GetSecondary() const { return S; }
};

template <class T> class LinkedList;
template <class T> class LinkedListIterator;

/// LLLink - one list node holding its own copy of an element. A node in a list is owned and
/// destroyed by that list.
template <class T> class LLLink : public Object {
public:
  T Data;
  LLLink *next;
  LLLink *prev;

  LLLink(const T &data) : Data(data), next(nullptr), prev(nullptr) {}
  ~LLLink() override {}

  LLLink *GetNext() const { return next; }
  LLLink *GetPrev() const { return prev; }
  /// A new, unlinked node holding a copy of Data; the caller owns it until it is added to a list.
  LLLink *GetCopy() { return new LLLink(Data); }

  int Compare(const Object &L) const override {
    const LLLink &O = static_cast<const LLLink &>(L);
    return Data > O.Data ? 1 : (Data == O.Data ? 0 : -1);
  }
  ostream &print(ostream &o) const override { return Data.print(o); }
};

/// The default order of LinkedList::Sort: non-zero exactly when *A orders after *B.
template <class T> int DefaultCompare(T *A, T *B) { return *A > *B; }

/// LinkedList - a doubly linked list that owns one node per element and a copy of each element.
/// It never points into caller storage. Removal through the list destroys the node and its
/// element; UnlinkNode hands the node to the caller instead.
template <class T> class LinkedList : public Object {
public:
  LinkedList() : head(nullptr), tail(nullptr), NumNodes(0) {}
  LinkedList(const LinkedList &L) : Object(), head(nullptr), tail(nullptr), NumNodes(0) {
    CopyList(L);
  }
  ~LinkedList() override { ClearList(); }

  LLLink<T> *GetHead() const { return head; }
  LLLink<T> *GetTail() const { return tail; }
  /// Number of nodes; constant time.
  int GetLength() const { return NumNodes; }
  int IsEmpty() const { return NumNodes == 0; }

  /// Links \p Node in front of the head and takes ownership; constant time.
  void AddToHead(LLLink<T> *Node) {
    if (!head) {
      head = tail = Node;
      Node->next = Node->prev = nullptr;
    } else {
      Node->prev = nullptr;
      Node->next = head;
      head->prev = Node;
      head = Node;
    }
    ++NumNodes;
  }
  /// Links \p Node after the tail and takes ownership; its old links are overwritten, so a node
  /// unlinked from another list can be added directly. Constant time.
  void AddToTail(LLLink<T> *Node) {
    if (!head) {
      AddToHead(Node);
      return;
    }
    Node->next = nullptr;
    Node->prev = tail;
    tail->next = Node;
    tail = Node;
    ++NumNodes;
  }
  void AddToHead(const T &Data) { AddToHead(new LLLink<T>(Data)); }
  void AddToTail(const T &Data) { AddToTail(new LLLink<T>(Data)); }

  /// Unlinks and destroys \p Node, which must belong to this list; null does nothing.
  void RemoveNode(LLLink<T> *Node) {
    if (!Node)
      return;
    UnlinkNode(Node);
    delete Node;
  }
  /// Unlinks \p Node, which must belong to this list, and hands it to the caller; its own links
  /// keep their old values. Null does nothing. Constant time.
  void UnlinkNode(LLLink<T> *Node) {
    if (!Node)
      return;
    assert(NumNodes > 0 && "Cannot unlink a node from an empty list!");
    if (Node == head)
      head = Node->next;
    if (Node == tail)
      tail = Node->prev;
    if (Node->prev)
      Node->prev->next = Node->next;
    if (Node->next)
      Node->next->prev = Node->prev;
    --NumNodes;
  }
  void RemoveHead() { RemoveNode(head); }
  void RemoveTail() { RemoveNode(tail); }
  void ClearList() {
    while (head)
      RemoveHead();
  }

  /// The first node whose element equals \p data (for pairs: an equal P); null when none. Linear.
  LLLink<T> *SearchList(const T &data) const {
    for (LLLink<T> *N = head; N; N = N->next)
      if (N->Data == data)
        return N;
    return nullptr;
  }
  /// Removes every node whose element equals that of \p Link; 1 when none matched, else 0.
  /// Every node is examined exactly once.
  int RemoveMatchingNodes(const LLLink<T> &Link) {
    int NodeNotFound = 1;
    LLLink<T> *Current = head;
    while (Current) {
      if (Current->Compare(Link) == 0) {
        LLLink<T> *Prev = Current->prev;
        RemoveNode(Current);
        NodeNotFound = 0;
        Current = Prev ? Prev->next : head;
      } else {
        Current = Current->next;
      }
    }
    return NodeNotFound;
  }

  /// Adds a copy of each element of \p Appending, head to tail, at this list's tail.
  void Append(const LinkedList &Appending) {
    assert(&Appending != this && "Cannot append a list to itself!");
    for (LLLink<T> *N = Appending.head; N; N = N->next)
      AddToTail(N->GetCopy());
  }
  /// Moves every node of \p Other, head to tail, to this list's tail, and leaves \p Other empty:
  /// the nodes are relinked, never copied, and no element is touched. An addition to the list's
  /// interface, for pages that join the records of two instances. Constant time.
  void AppendList(LinkedList &Other) {
    assert(&Other != this && "Cannot append a list to itself!");
    if (!Other.head)
      return;
    if (!head) {
      head = Other.head;
    } else {
      tail->next = Other.head;
      Other.head->prev = tail;
    }
    tail = Other.tail;
    NumNodes += Other.NumNodes;
    Other.head = Other.tail = nullptr;
    Other.NumNodes = 0;
  }
  void CopyList(const LinkedList &LL) {
    assert(&LL != this && "Cannot copy a list onto itself!");
    ClearList();
    Append(LL);
  }
  void operator=(const LinkedList &LL) { CopyList(LL); }

  LinkedListIterator<T> GetIterator() const { return LinkedListIterator<T>(*this); }

  /// Sorts in place, ascending under \p CompareFN (non-zero when its first element orders after
  /// its second; null selects DefaultCompare). Relinks nodes: no element is copied and no node
  /// allocated. Equal elements end up in the reverse of their previous order.
  void Sort(int (*CompareFN)(T *, T *)) { MergeSort(*this, CompareFN ? CompareFN : DefaultCompare<T>); }

  /// Compares the head elements only; 0 when either list is empty.
  int Compare(const Object &L) const override {
    const LinkedList &O = static_cast<const LinkedList &>(L);
    if (!head || !O.head)
      return 0;
    return head->Data > O.head->Data ? 1 : (head->Data == O.head->Data ? 0 : -1);
  }
  /// Writes every element with its own print, head to tail, with nothing between them.
  ostream &print(ostream &stream) const override {
    for (LLLink<T> *N = head; N; N = N->next)
      N->Data.print(stream);
    return stream;
  }

private:
  /// Split step: moves the first half of \p List (the smaller half when odd) to \p A and the rest
  /// to \p B, leaving \p List empty.
  static void Split(LinkedList &List, LinkedList &A, LinkedList &B) {
    int Half = List.GetLength() / 2;
    for (int i = 0; i < Half; ++i) {
      LLLink<T> *Node = List.head;
      List.UnlinkNode(Node);
      A.AddToTail(Node);
    }
    while (LLLink<T> *Node = List.head) {
      List.UnlinkNode(Node);
      B.AddToTail(Node);
    }
  }
  /// Merge step: moves the nodes of the sorted lists \p A and \p B to the tail of \p List in
  /// order. Of two equal elements the one from \p B is taken first.
  static void Merge(LinkedList &List, LinkedList &A, LinkedList &B, int (*CompareFN)(T *, T *)) {
    while (A.head && B.head) {
      LLLink<T> *Node = A.head, *NodeB = B.head;
      if (CompareFN(&NodeB->Data, &Node->Data)) {
        A.UnlinkNode(Node);
        List.AddToTail(Node);
      } else {
        B.UnlinkNode(NodeB);
        List.AddToTail(NodeB);
      }
    }
    for (LinkedList *Rest : {&A, &B})
      while (LLLink<T> *Node = Rest->head) {
        Rest->UnlinkNode(Node);
        List.AddToTail(Node);
      }
  }
  static void MergeSort(LinkedList &List, int (*CompareFN)(T *, T *)) {
    if (List.GetLength() <= 1)
      return;
    LinkedList A, B;
    Split(List, A, B);
    MergeSort(A, CompareFN);
    MergeSort(B, CompareFN);
    Merge(List, A, B, CompareFN);
  }

  LLLink<T> *head;
  LLLink<T> *tail;
  int NumNodes;
};

/// LinkedListIterator - a forward cursor over a list that owns nothing and can remove the node
/// under it. Off the list (after the tail) it is false; one more step puts it on the head again.
template <class T> class LinkedListIterator {
public:
  LinkedListIterator(const LinkedList<T> &ll)
      : Link(nullptr), LL(const_cast<LinkedList<T> *>(&ll)) {
    (*this)++;
  }
  LinkedListIterator(const LinkedListIterator &I) : Link(I.Link), LL(I.LL) {}
  LinkedListIterator &operator=(const LinkedListIterator &I) {
    Link = I.Link;
    LL = I.LL;
    return *this;
  }

  /// One step forward (from off the list: to the head); returns the new position.
  LinkedListIterator operator++(int) {
    Link = Link ? Link->next : LL->GetHead();
    return *this;
  }
  operator int() const { return Link ? 1 : 0; }
  T &operator*() {
    assert(Link && "Cannot dereference an iterator that is off the list!");
    return Link->Data;
  }
  T *operator->() {
    assert(Link && "Cannot dereference an iterator that is off the list!");
    return &Link->Data;
  }
  const T &operator*() const {
    assert(Link && "Cannot dereference an iterator that is off the list!");
    return Link->Data;
  }
  const T *operator->() const {
    assert(Link && "Cannot dereference an iterator that is off the list!");
    return &Link->Data;
  }
  /// Removes the node under the cursor and moves to the next one; off the list it steps to the
  /// head and removes nothing. Returns the new position.
  LinkedListIterator Remove() {
    if (Link) {
      LLLink<T> *OldLink = Link;
      Link = Link->next;
      LL->RemoveNode(OldLink);
    } else {
      Link = LL->GetHead();
    }
    return *this;
  }

  LLLink<T> *GetLink() const { return Link; }

private:
  LLLink<T> *Link;
  LinkedList<T> *LL;
};

#endif
