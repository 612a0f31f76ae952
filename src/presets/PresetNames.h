// Names for new presets that are not yet in the list.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace presets {

// The longest run of numbers tried after a prefix.
inline constexpr unsigned long kMaxGeneratedNameNumber = 9999;

// The first of prefix + "1", prefix + "2", ... (or "prefix (1)", "prefix (2)", ... with
// useParenthesis) that is not in used; nothing when all up to kMaxGeneratedNameNumber are taken.
std::optional<std::wstring> GenerateName(const std::wstring& prefix, bool useParenthesis,
                                         const std::set<std::wstring>& used);

}  // namespace presets
