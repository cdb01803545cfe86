// The library's hash map: an odd number of buckets, each a list of key/value pairs, that grows
// and shrinks by fixed rules, and its iterator, which walks buckets in index order.
#ifndef BREAKOUT_CHAINEDHASHTABLE_H
#define BREAKOUT_CHAINEDHASHTABLE_H

#include "LinkedList.h"

template <class K, class V> class ChainedHashTableIterator;
struct ChainedHashTableTestAccess;

/// ChainedHashTable - owns its bucket array and a copy of every key and value added to it. The
/// bucket of a key is Hash(key, TableSize), used directly as the index. A Set that takes the
/// count above 1.5 entries per bucket grows the table to 2 * count + 1 buckets; a Remove that
/// takes the count below a third of the buckets (and above 15) shrinks it to the count. Within a
/// bucket the newest entry comes first. A table is never copied.
template <class K, class V> class ChainedHashTable : public Object {
public:
  typedef unsigned (*HashFunction)(const K &, int);
  typedef DataPair<K, V> Entry;
  typedef LinkedList<Entry> Bucket;

  /// A null \p HashFn selects K::Hash. \p Size buckets (plus one when even).
  ChainedHashTable(HashFunction HashFn, int Size)
      : Hash(HashFn ? HashFn : &K::Hash), Table(nullptr), TableSize(0), NumElements(0) {
    ChangeTableSize(Size);
  }
  ~ChainedHashTable() override { delete[] Table; }

  /// Inserts a copy of (key, value) at the head of its bucket when the key is absent; a present
  /// key is left as it is. May grow the table. Average constant time.
  void Set(const K &Key, const V &Value) {
    Bucket &B = Table[BucketOf(Key)];
    if (Find(B, Key))
      return;
    B.AddToHead(Entry(Key, Value));
    CountAdded();
  }

  /// Removes the key's entry: 0 when one was removed, 1 when the key was absent (and nothing
  /// changes). May shrink the table.
  int Remove(const K &Key) {
    Bucket &B = Table[BucketOf(Key)];
    LLLink<Entry> *Node = Find(B, Key);
    if (!Node)
      return 1;
    B.RemoveNode(Node);
    --NumElements;
    if (NumElements < TableSize / 3 && NumElements > 15)
      ChangeTableSize(NumElements);
    return 0;
  }

  /// The stored value, or null when absent. Valid until the entry goes or the table is rebuilt.
  V *GetEntry(const K &Key) const {
    LLLink<Entry> *Node = Find(Table[BucketOf(Key)], Key);
    return Node ? &Node->Data.S : nullptr;
  }
  int InTable(const K &Key) const { return Find(Table[BucketOf(Key)], Key) ? 1 : 0; }

  /// Empties every bucket; the bucket count is unchanged.
  void Clear() {
    for (int i = 0; i < TableSize; ++i)
      Table[i].ClearList();
    NumElements = 0;
  }
  int GetNumElements() const { return NumElements; }
  int IsEmpty() const { return NumElements == 0; }

  /// Rebuilds the array with \p NewSize buckets (plus one when even) and rehashes every entry:
  /// old buckets in index order, each head to tail, every entry put at the head of its new
  /// bucket. Nodes are relinked, not copied. Linear in the number of entries and buckets.
  void ChangeTableSize(int NewSize) {
    if (NewSize % 2 == 0)
      ++NewSize;
    assert(NewSize > 0 && "A table needs at least one bucket!");
    Bucket *NewTable = new Bucket[NewSize];
    if (Table) {
      for (int i = 0; i < TableSize; ++i)
        while (LLLink<Entry> *Node = Table[i].GetHead()) {
          Table[i].UnlinkNode(Node);
          NewTable[Hash(Node->Data.P, NewSize)].AddToHead(Node);
        }
      delete[] Table;
    }
    Table = NewTable;
    TableSize = NewSize;
  }

  /// Moves every entry of \p From into this table, \p From's in table order, and leaves \p From
  /// empty: an entry whose key this table holds is given to \p Combine(ThisValue, FromValue) and
  /// destroyed, any other is relinked at the head of its bucket here, as Set would put a copy of
  /// it (so the table ends as it would by setting copies in that order). Never copies an entry;
  /// average constant time per entry. \p From must be another table.
  template <class CombineFn> void TakeEntries(ChainedHashTable &From, CombineFn Combine) {
    assert(&From != this && "A table cannot take its own entries!");
    for (int i = 0; i < From.TableSize; ++i)
      while (LLLink<Entry> *Node = From.Table[i].GetHead()) {
        From.Table[i].UnlinkNode(Node);
        --From.NumElements;
        Bucket &B = Table[BucketOf(Node->Data.P)];
        if (LLLink<Entry> *Have = Find(B, Node->Data.P)) {
          Combine(Have->Data.S, Node->Data.S);
          delete Node;
          continue;
        }
        B.AddToHead(Node);
        CountAdded();
      }
  }

  /// Appends a copy of every entry, in table order, to the tail of \p List (not emptied first).
  void ConvertToList(LinkedList<Entry> &List) const {
    for (int i = 0; i < TableSize; ++i)
      List.Append(Table[i]);
  }

  ChainedHashTableIterator<K, V> GetStartItr() const { return ChainedHashTableIterator<K, V>(*this); }

  int Compare(const Object &) const override { return 0; }
  /// Every bucket with its list's print, in bucket order, with nothing between them.
  ostream &print(ostream &o) const override {
    for (int i = 0; i < TableSize; ++i)
      Table[i].print(o);
    return o;
  }

private:
  friend class ChainedHashTableIterator<K, V>;
  friend struct ChainedHashTableTestAccess;

  ChainedHashTable(const ChainedHashTable &);
  ChainedHashTable &operator=(const ChainedHashTable &);

  unsigned BucketOf(const K &Key) const {
    unsigned Index = Hash(Key, TableSize);
    assert(Index < static_cast<unsigned>(TableSize) && "Hash must reduce to the bucket count!");
    return Index;
  }
  /// The first node of \p B whose key equals \p Key (the key type's own Compare), or null.
  static LLLink<Entry> *Find(const Bucket &B, const K &Key) {
    for (LLLink<Entry> *N = B.GetHead(); N; N = N->next)
      if (N->Data.P.Compare(Key) == 0)
        return N;
    return nullptr;
  }
  /// Counts an entry just linked in, growing the table past 1.5 entries a bucket.
  void CountAdded() {
    ++NumElements;
    if (NumElements > (3 * TableSize) / 2)
      ChangeTableSize(2 * NumElements + 1);
  }

  HashFunction Hash;
  Bucket *Table;
  int TableSize;
  int NumElements;
};

/// ChainedHashTableIterator - walks every entry in table order: buckets by increasing index, each
/// from head to tail. Owns nothing; valid until the table is changed.
template <class K, class V> class ChainedHashTableIterator {
public:
  ChainedHashTableIterator(const ChainedHashTable<K, V> &H) : TablePos(-1), Link(nullptr), HT(&H) {
    (*this)++;
  }
  ChainedHashTableIterator(const ChainedHashTableIterator &I)
      : TablePos(I.TablePos), Link(I.Link), HT(I.HT) {}

  /// Moves to the next entry; past the last one it stays past the end. Returns the new position.
  ChainedHashTableIterator operator++(int) {
    if (TablePos == -2)
      return *this;
    if (TablePos != -1 && Link && Link->next) {
      Link = Link->next;
      return *this;
    }
    do {
      if (TablePos >= HT->TableSize - 1) {
        TablePos = -2;
        Link = nullptr;
        return *this;
      }
      ++TablePos;
    } while (HT->Table[TablePos].GetLength() == 0);
    Link = HT->Table[TablePos].GetHead();
    return *this;
  }

  /// Non-zero while the iterator stands on an entry.
  operator int() const { return TablePos >= 0 ? 1 : 0; }
  DataPair<K, V> &operator*() { return Link->Data; }
  K &GetKey() { return Link->Data.P; }
  V &GetValue() { return Link->Data.S; }

private:
  int TablePos;
  LLLink<DataPair<K, V>> *Link;
  const ChainedHashTable<K, V> *HT;
};

#endif
