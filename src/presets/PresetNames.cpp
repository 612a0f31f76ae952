/*
 * Tries 1, 2, ... after the prefix and returns the first free name. For example, with "View1"
 * taken, "View" gives "View2", or "View (1)" when useParenthesis is set and that is free.
 */
#include "presets/PresetNames.h"

namespace presets {

std::optional<std::wstring> GenerateName(const std::wstring& prefix, bool useParenthesis,
                                         const std::set<std::wstring>& used) {
    for (unsigned long n = 1; n <= kMaxGeneratedNameNumber; ++n) {
        const std::wstring number = std::to_wstring(n);
        std::wstring name = useParenthesis ? prefix + L" (" + number + L")" : prefix + number;
        if (!used.count(name))
            return name;
    }
    return std::nullopt;
}

}  // namespace presets
