// Fuzz target: parse_literal on any bytes, then text_form of what it read, copies and lookups.
// A parsed value must survive its own written form: reading the text form of a list, map or
// number again gives an equal value (infinity, written "inf", is the one form that does not
// read back), and a text read back from its written form inside a list is the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "datafiles/literal.h"

namespace {

using datafiles::Kind;
using datafiles::LiteralValue;

bool holds_infinity(const LiteralValue& value) {
    switch (value.kind()) {
        case Kind::floating:
            return value.as_double() - value.as_double() != 0;
        case Kind::list:
            for (const LiteralValue& element : value.elements()) {
                if (holds_infinity(element)) return true;
            }
            return false;
        case Kind::map:
            for (const datafiles::MapEntry& entry : value.entries()) {
                if (holds_infinity(entry.key) || holds_infinity(entry.value)) return true;
            }
            return false;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    LiteralValue value;
    try {
        value = datafiles::parse_literal(text);
    } catch (const datafiles::LiteralError& error) {
        if (error.line() < 1) std::abort();  // every parse failure names its line
        return 0;
    }
    const std::string form = datafiles::text_form(value);
    // Copies: a copy of the value or of a part shares the block, copy() makes a block of its
    // own; each equals what it was made from. Every key of a map differs from the others and
    // finds its entry's value.
    const LiteralValue shared = value;
    if (!(shared == value) || !(value.copy() == value)) std::abort();
    if (value.kind() == Kind::list && value.size() > 0) {
        const LiteralValue part = value.at(value.size() - 1);
        if (!(part == value.at(value.size() - 1)) || !(part.copy() == part)) std::abort();
    }
    if (value.kind() == Kind::map) {
        const auto entries = value.entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const datafiles::MapEntry entry = entries[i];
            // The keys are pairwise unequal, so the entry found is the key's own.
            for (std::size_t j = 0; j < i; ++j) {
                if (entries[j].key == entry.key) std::abort();
            }
            if (!(value.find(entry.key) == entry.value)) std::abort();
            if (entry.key.kind() == Kind::text &&
                !(value.find(entry.key.as_text()) == entry.value)) {
                std::abort();
            }
        }
    }
    const LiteralValue built = LiteralValue::list({value});
    if (!(built.at(0) == value)) std::abort();
    if (value.kind() != Kind::text && datafiles::text_form(built) != "[" + form + "]") std::abort();
    if (holds_infinity(value)) return 0;
    const LiteralValue again = value.kind() == Kind::text
                                   ? datafiles::parse_literal(datafiles::written_form(value))
                                   : datafiles::parse_literal(form);
    if (!(again == value)) std::abort();
    return 0;
}
