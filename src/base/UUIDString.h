#pragma once

#include <string>

// A new random UUID as 8-4-4-16 upper-case hexadecimal digits (35 characters, three dashes);
// used as preset identifiers.
std::wstring GenerateUUIDString();
