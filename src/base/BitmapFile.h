#pragma once

// Image files through FreeImage. Include <FreeImage.h> to work with the bitmap; the caller
// releases a loaded bitmap with FreeImage_Unload.

struct FIBITMAP;

// The format comes from the file's contents, else from its name. Null when the format is unknown
// or cannot be read, or loading fails.
FIBITMAP* LoadBitmapFile(const char* path, int flags = 0);

// The format comes from the name. False for a null bitmap, an unknown format, one that cannot
// write the bitmap's bit depth, or a failed save.
bool SaveBitmapFile(FIBITMAP* bitmap, const char* path, int flags = 0);
