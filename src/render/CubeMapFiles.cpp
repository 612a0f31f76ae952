/*
 * Finds the cube maps among the resources and loads their face images. ListCubeMapFolders collects
 * the subfolder names as UTF-32 held in wide strings. ChooseCubeMapIndex turns a stored index, or
 * the default name, into an index into that list. CubeMapFolderPath turns a chosen name back into
 * a folder path. LoadCubeFaceFile then reads each face file into a buffer of the requested size.
 */
#include "render/CubeMapFiles.h"

#include "base/BitmapFile.h"
#include "base/Log.h"

#include <FreeImage.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

// Names are kept as UTF-32 in wide strings.
static_assert(sizeof(wchar_t) == sizeof(char32_t));

namespace {

// The unique_ptr frees the bitmap on every early return from LoadCubeFaceFile.
struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapDeleter>;

}  // namespace

std::vector<std::wstring> ListCubeMapFolders(const std::string& folder) {
    std::vector<std::wstring> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // increment(error) reports failure through error instead of throwing, so a failing step ends
    // the loop and keeps the names found so far.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        // typeError is not checked: an entry whose type cannot be read counts as not a folder.
        if (!it->is_directory(typeError))
            continue;
        try {
            // File names are UTF-8 whatever the locale (wstring() would go through the locale).
            const std::u32string name = it->path().filename().u32string();
            names.emplace_back(name.begin(), name.end());
        } catch (const std::exception&) {
            Log("Cube map folder with an undecodable name skipped in %s", folder.c_str());
        }
    }
    // wchar_t holds code points here, so the sort is by code point whatever the locale.
    std::sort(names.begin(), names.end());
    return names;
}

int ChooseCubeMapIndex(const std::vector<std::wstring>& names, int storedIndex) {
    if (storedIndex >= 0)
        return storedIndex;
    // Each char of the narrow default name is widened on its own, which matches the listed name
    // while that name is ASCII.
    const std::wstring wanted(kDefaultCubeMapName,
                              kDefaultCubeMapName + std::char_traits<char>::length(kDefaultCubeMapName));
    const auto found = std::find(names.begin(), names.end(), wanted);
    // With names {"a", "asphalt_morning", "z"} and storedIndex -1, the result is 1.
    return found == names.end() ? 0 : static_cast<int>(found - names.begin());
}

std::string CubeMapFolderPath(const std::string& resourceFolder, const std::wstring& name) {
    try {
        // The wide characters are reinterpreted as char32_t so that fs::path reads them as UTF-32,
        // the inverse of ListCubeMapFolders.
        const std::u32string utf32(name.begin(), name.end());
        return (fs::path(resourceFolder) / "CubeMaps" / fs::path(utf32)).string();
    } catch (const std::exception&) {
        return {};
    }
}

uint8_t* LoadCubeFaceFile(const std::string& path, int width, int height) {
    BitmapPtr loaded(LoadBitmapFile(path.c_str(), 0));
    if (!loaded)
        return nullptr;
    BitmapPtr converted(FreeImage_ConvertTo32Bits(loaded.get()));
    // The source bitmap is freed as soon as its 32-bit copy exists, so only one full-size image is
    // held at a time.
    loaded.reset();
    if (!converted)
        return nullptr;
    if (static_cast<int>(FreeImage_GetWidth(converted.get())) != width ||
        static_cast<int>(FreeImage_GetHeight(converted.get())) != height) {
        // The face buffer has a fixed size: never copy a differently sized image into it.
        BitmapPtr scaled(FreeImage_Rescale(converted.get(), width, height, FILTER_BILINEAR));
        if (!scaled)
            return nullptr;
        // The move assignment unloads the unscaled bitmap.
        converted = std::move(scaled);
    }
    auto* face = new uint8_t[static_cast<size_t>(width) * height * 4];
    // A pitch of width * 4 with no padding, and TRUE for rows from the top, give the layout the
    // header promises.
    FreeImage_ConvertToRawBits(face, converted.get(), width * 4, 32, 0xFF0000, 0xFF00, 0xFF, TRUE);
    return face;
}
