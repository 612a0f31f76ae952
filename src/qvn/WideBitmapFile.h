// Image file input and output through FreeImage by wide-character path. The library answers these
// wide-path calls only on Windows, so here loading gives null and saving false; the texture's file
// constructor is written against them all the same.
#pragma once

#include <string>

struct FIBITMAP;

namespace qvn {

FIBITMAP* LoadBitmapFile(const std::wstring& path, int flags);
bool SaveBitmapFile(FIBITMAP* bitmap, const std::wstring& path, int flags);

}  // namespace qvn
