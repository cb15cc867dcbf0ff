// What the file views of every platform share: moving and letting go. Mapping, unmapping and
// telling a cut are each platform's own (platform/*/mapping.cpp).
#include "platform/platform.h"

namespace zoClass::platform {

FileView::FileView(FileView&& other) noexcept
    : data_(other.data_), size_(other.size_), writable_(other.writable_), region_(other.region_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.writable_ = false;
  other.region_ = -1;
}

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    writable_ = other.writable_;
    region_ = other.region_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.writable_ = false;
    other.region_ = -1;
  }
  return *this;
}

FileView::~FileView() { release(); }

}  // namespace zoClass::platform
