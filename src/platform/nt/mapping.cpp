// Read-only views of files with a file mapping. NT refuses to cut or replace a file while a
// view of it exists, so a view is never cut; it is released before its file is replaced.
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace zoClass::platform {

// Large pages need a privilege that a sysop's account rarely has; memory stays as it is.
void adviseLargePages(void*, size_t) {}

// Views are read-only here (forUpdate is not taken up): the table writes through the file.
FileView FileView::map(std::FILE* f, uint64_t length, bool) {
  FileView view;
  if (!f || length == 0 || length > SIZE_MAX) return view;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) return view;
  HANDLE mapping = CreateFileMappingA(h, nullptr, PAGE_READONLY, static_cast<DWORD>(length >> 32),
                                      static_cast<DWORD>(length & 0xFFFFFFFFu), nullptr);
  if (!mapping) return view;
  void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
  CloseHandle(mapping);  // the view keeps the mapping
  if (!p) return view;
  view.data_ = static_cast<const uint8_t*>(p);
  view.size_ = length;
  return view;
}

bool FileView::cut() const { return false; }

void FileView::release() {
  if (!data_) return;
  UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace zoClass::platform
