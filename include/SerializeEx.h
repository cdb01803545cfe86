// Stream operators that save and restore pairs, lists and keyed tables through the state stream.
// They compose: a table writes its values with the value type's operator, a list its elements.
#ifndef BREAKOUT_SERIALIZEEX_H
#define BREAKOUT_SERIALIZEEX_H

#include "Date.h"
#include "LinkedList.h"
#include "Serialize.h"
#include "Table.h"

template <class A, class B> Serialize &operator<<(Serialize &I, const DataPair<A, B> &S) {
  return I << S.P << S.S;
}
/// Overwrites both members.
template <class A, class B> Serialize &operator>>(Serialize &I, DataPair<A, B> &S) {
  return I >> S.P >> S.S;
}

/// The element count, then every element from head to tail.
template <class T> Serialize &operator<<(Serialize &O, const LinkedList<T> &L) {
  O << L.GetLength();
  for (LLLink<T> *N = L.GetHead(); N; N = N->next)
    O << N->Data;
  return O;
}
/// Empties \p L, then reads the count and that many elements, appended in stream order. A
/// negative count reads nothing more; the loop also stops as soon as the stream fails, so a
/// damaged count can never make it run on.
template <class T> Serialize &operator>>(Serialize &I, LinkedList<T> &L) {
  L.ClearList();
  int Length = 0;
  I >> Length;
  T Value;
  for (int i = 0; i < Length && I.Good(); ++i) {
    I >> Value;
    if (!I.Good())
      break;
    L.AddToTail(Value);
  }
  return I;
}

/// The default flag, the default when set, the entry count, then each key and value in table
/// order.
template <class K, class V> Serialize &operator<<(Serialize &O, const Table<K, V> &T) {
  int DefaultSet = 0;
  V Default;
  T.GetDefaultState(DefaultSet, Default);
  O << DefaultSet;
  if (DefaultSet)
    O << Default;
  O << T.GetNumElements();
  for (ChainedHashTableIterator<K, V> I = T.GetStart(); I; I++)
    O << I.GetKey() << I.GetValue();
  return O;
}
/// Clears \p T (keeping its bucket count), takes the default from the stream when one was
/// written (otherwise keeps its own), then stores every entry with SetElementTo, so a key that
/// occurs twice holds the later value. Stops at a negative count or a failed stream.
template <class K, class V> Serialize &operator>>(Serialize &I, Table<K, V> &T) {
  T.Clear();
  int DefaultSet = 0;
  I >> DefaultSet;
  if (DefaultSet) {
    V Default;
    I >> Default;
    if (I.Good())
      T.SetDefault(Default);
  }
  int NumElements = 0;
  I >> NumElements;
  for (int i = 0; i < NumElements && I.Good(); ++i) {
    K Key;
    V Value;
    I >> Key >> Value;
    if (!I.Good())
      break;
    T.SetElementTo(Key, Value);
  }
  return I;
}

#endif
