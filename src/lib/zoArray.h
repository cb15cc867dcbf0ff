// A growable array that owns its elements: it holds pointers to objects it deletes when they
// are removed or when the array goes. Elements keep the order in which they were appended.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "lib/zoExcept.h"

namespace zoClass {

// N is part of the array's type only (zoArray<Addr,3> is the list of own addresses); the storage
// starts with room for kGrowth pointers and grows by kGrowth when full.
template <class T, int N>
class zoArray {
 public:
  static constexpr size_t kGrowth = 32;

  zoArray() = default;
  zoArray(const zoArray&) = delete;
  zoArray& operator=(const zoArray&) = delete;
  zoArray(zoArray&&) noexcept = default;
  zoArray& operator=(zoArray&&) noexcept = default;

  // Takes the element (a null one is not stored); when no memory can be had it is deleted and
  // zoExcArray 200 thrown.
  void append(std::unique_ptr<T> element) {
    if (!element) return;
    try {
      if (items_.size() == items_.capacity()) items_.reserve(items_.capacity() + kGrowth);
    } catch (const std::bad_alloc&) {
      throw zoExcArray(200);
    }
    items_.push_back(std::move(element));  // cannot fail: room was made above
  }
  // Appends a copy of value (zoExcArray 200 when no memory can be had).
  void append(const T& value) {
    std::unique_ptr<T> copy;
    try {
      copy = std::make_unique<T>(value);
    } catch (const std::bad_alloc&) {
      throw zoExcArray(200);
    }
    append(std::move(copy));
  }

  int count() const { return static_cast<int>(items_.size()); }

  // The element at i, or null when i is out of range.
  T* at(int i) const { return inRange(i) ? items_[static_cast<size_t>(i)].get() : nullptr; }
  // The element at i; zoExcArray 201 when i is out of range.
  T& element(int i) const {
    if (!inRange(i)) throw zoExcArray(201);
    return *items_[static_cast<size_t>(i)];
  }
  T& operator[](int i) const { return element(i); }

  // Index of the first element equal to value, or -1.
  int indexOf(const T& value) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (*items_[i] == value) return static_cast<int>(i);
    return -1;
  }

  // Deletes the element at i and closes the gap; zoExcArray 201 when i is out of range.
  void remove(int i) {
    if (!inRange(i)) throw zoExcArray(201);
    items_.erase(items_.begin() + i);
  }

 private:
  bool inRange(int i) const { return i >= 0 && static_cast<size_t>(i) < items_.size(); }

  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace zoClass
