// Small text rules shared by every step: trimming, the comparison form of names, and the
// lenient number and truth readings of catalogue values.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quillmore {

// Trims Unicode white space on both ends.
std::string trim(std::string_view text);
bool isBlank(std::string_view text);
// Unicode lower case of UTF-8 text; invalid bytes pass unchanged.
std::string toLower(std::string_view text);
// The comparison form of package names, ids and kinds: trimmed and lower-cased.
std::string normalizeName(std::string_view text);

// The first text that is not blank, trimmed; "" when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);
// " 1, ,2 ,2," -> ["1", "2", "2"].
std::vector<std::string> splitCSVValues(std::string_view value);
// Base-10 integer with optional sign; 0 when blank, malformed or out of the 64-bit range.
long long toInt(std::string_view text);
// "1", "t", "T", "TRUE", "true", "True" are true.
bool toBool(std::string_view text);
// Splits at ",", ";" and "|"; a text made of separators only stays whole.
std::vector<std::string> toUpdatableBy(std::string_view text);
// Every text trimmed, blank ones kept.
std::vector<std::string> toInterfaceSlice(const std::vector<std::string>& texts);

// The system's message for an errno value, starting in lower case as error texts quote it.
std::string systemReason(int error);

// Decodes HTML character references: named, decimal and hexadecimal.
std::string decodeHtmlEntities(std::string_view text);

}  // namespace quillmore
