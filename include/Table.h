// The keyed collection of the system: a chained hash table plus a default value, so that finding
// or creating an entry is one expression.
#ifndef BREAKOUT_TABLE_H
#define BREAKOUT_TABLE_H

#include "ChainedHashTable.h"

/// Table - owns a copy of every key and value in it. The writable operator[] stores a copy of the
/// default under a key that is absent and returns the stored value.
template <class K, class V> class Table : public Object {
public:
  /// A null \p HashFn selects K::Hash; \p Size is the initial bucket count.
  Table(unsigned (*HashFn)(const K &, int), int Size) : HTable(HashFn, Size), DefaultSet(0), Default() {}
  ~Table() override {}

  int InTable(const K &Key) const { return HTable.InTable(Key); }

  /// The stored value for \p Key; when absent, a copy of the default is stored first (which may
  /// grow the table). One hash and one bucket search on a hit.
  V &operator[](const K &Key) {
    if (V *Entry = HTable.GetEntry(Key))
      return *Entry;
    HTable.Set(Key, Default);
    return *HTable.GetEntry(Key);
  }
  /// A copy of the stored value. Callers test InTable first; for a key that is absent this
  /// returns a copy of the default (whether or not one was set) and stores nothing.
  V operator[](const K &Key) const {
    if (V *Entry = HTable.GetEntry(Key))
      return *Entry;
    return Default;
  }

  /// Moves every entry of \p From into this table, leaving \p From empty: the value of a key
  /// held here already goes to \p Combine(ThisValue, FromValue), any other entry is relinked
  /// (see ChainedHashTable::TakeEntries). Never copies an entry.
  template <class CombineFn> void TakeEntries(Table &From, CombineFn Combine) {
    HTable.TakeEntries(From.HTable, Combine);
  }

  /// Stores \p Value under \p Key, replacing any present value (remove, then set): the key moves
  /// to the head of its bucket.
  void SetElementTo(const K &Key, const V &Value) {
    HTable.Remove(Key);
    HTable.Set(Key, Value);
  }
  /// Sets the value stored on a miss; entries already stored are not touched.
  void SetDefault(const V &D) {
    Default = D;
    DefaultSet = 1;
  }
  void GetDefaultState(int &defaultSet, V &defaultRet) const {
    defaultSet = DefaultSet;
    defaultRet = Default;
  }
  /// Removes every entry; keeps the bucket count and the default.
  void Clear() { HTable.Clear(); }
  int GetNumElements() const { return HTable.GetNumElements(); }
  ChainedHashTableIterator<K, V> GetStart() const { return HTable.GetStartItr(); }
  /// Appends copies of all entries, in table order, to the tail of \p L.
  void ConvertToList(LinkedList<DataPair<K, V>> &L) const { HTable.ConvertToList(L); }

  int Compare(const Object &) const override { return 0; }
  /// "(" key "," value ") " per entry in table order, then a line end.
  ostream &print(ostream &s) const override {
    for (ChainedHashTableIterator<K, V> I = GetStart(); I; I++) {
      s << "(";
      breakout_detail::PairPrint(s, I.GetKey());
      s << ",";
      breakout_detail::PairPrint(s, I.GetValue());
      s << ") ";
    }
    return s << std::endl;
  }

private:
  friend struct ChainedHashTableTestAccess;
  Table(const Table &);
  Table &operator=(const Table &);

  ChainedHashTable<K, V> HTable;
  int DefaultSet;
  V Default;
};

#endif
