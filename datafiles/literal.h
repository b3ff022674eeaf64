// Literal data files: the notation of the program's three data files, its one reader, and the
// text form of a file value.
//
// parse_literal() reads one value written in the literal notation (maps, lists, texts, numbers,
// True/False/None, comments); read_literal_file() reads a whole file (UTF-8, a leading byte-order
// mark skipped, CR LF and lone CR read as LF) and parses it; text_form() gives the text of a value
// wherever it is stored or sent as text.
//
// Threads: every function here is pure (no state, no cache) and may run on any thread at once.
// A parsed LiteralValue is immutable; copies are independent.
// Failures: all failures are exceptions.
//   - LiteralError from parse_literal() and read_literal_file(): sort open / decode / malformed,
//     the file name (empty for parse_literal), the line (from 1; 0 when not about a line) and a
//     short reason. what() is one line such as "message.txt: line 3: unexpected ';'".
//   - AccessError from the accessors: a missing key, a position past the end, or a kind that
//     lacks the access. what() says which.
// Nothing is printed, and no failure returns part of a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace datafiles {

enum class Kind { text, whole, fraction, truth, empty, list, map };

// "text", "whole number", ... for messages.
std::string_view kind_name(Kind kind);

class LiteralValue;
struct MapEntry;
using List = std::vector<LiteralValue>;
using Map = std::vector<MapEntry>;  // in the order in which the keys first occur

class LiteralValue {
  public:
    LiteralValue() = default;  // the empty value, None

    static LiteralValue text(std::string utf8);
    static LiteralValue whole(std::int64_t value);
    static LiteralValue fraction(double value);
    static LiteralValue truth(bool value);
    static LiteralValue list(List elements);
    // The keys must be of key kinds (not list or map) and pairwise unequal.
    static LiteralValue map(Map entries);

    Kind kind() const;

    // Content of a scalar; AccessError for another kind.
    const std::string& as_text() const;
    std::int64_t as_whole() const;
    double as_fraction() const;
    bool as_truth() const;

    // Lists: number of elements and the element at a position counted from 0.
    std::size_t size() const;
    const LiteralValue& at(std::size_t position) const;
    const List& elements() const;

    // Maps: the value of the entry whose key equals `key` (AccessError when missing), or nullptr
    // from find(); entries() in written order.
    const LiteralValue& at(const LiteralValue& key) const;
    const LiteralValue* find(const LiteralValue& key) const;
    const LiteralValue& at(std::string_view text_key) const;  // key given as a text
    const Map& entries() const;

    // True only for a text with exactly these characters (no folding, no trimming).
    bool equals_text(std::string_view text) const;

    // Same kind and same content; 1, 1.0 and True are three different values.
    friend bool operator==(const LiteralValue& a, const LiteralValue& b);

  private:
    using Storage =
        std::variant<std::monostate, std::string, std::int64_t, double, bool, List, Map>;
    [[noreturn]] static void wrong_kind(Kind have, std::string_view wanted);
    explicit LiteralValue(Storage storage);
    // The alternative at `I` built straight from its content: no empty value first.
    template <std::size_t I, typename Content>
    LiteralValue(std::in_place_index_t<I> alternative, Content&& content)
        : storage_(alternative, std::forward<Content>(content)) {}
    Storage storage_;
};

struct MapEntry {
    LiteralValue key;
    LiteralValue value;
    friend bool operator==(const MapEntry& a, const MapEntry& b);
};

// Defined here, where MapEntry is complete.
inline LiteralValue::LiteralValue(Storage storage) : storage_(std::move(storage)) {}

inline Kind LiteralValue::kind() const {
    // In the order of the alternatives of Storage.
    constexpr Kind kinds[] = {Kind::empty, Kind::text, Kind::whole, Kind::fraction,
                              Kind::truth, Kind::list, Kind::map};
    return kinds[storage_.index()];
}

// The accessors that every walk of a value calls, inline; the error path stays out of line.
inline const std::string& LiteralValue::as_text() const {
    if (auto* p = std::get_if<std::string>(&storage_)) return *p;
    wrong_kind(kind(), "a text");
}
inline const List& LiteralValue::elements() const {
    if (auto* p = std::get_if<List>(&storage_)) return *p;
    wrong_kind(kind(), "a list");
}
inline const Map& LiteralValue::entries() const {
    if (auto* p = std::get_if<Map>(&storage_)) return *p;
    wrong_kind(kind(), "a map");
}

class LiteralError : public std::runtime_error {
  public:
    enum class Sort { open, decode, malformed };
    LiteralError(Sort sort, std::string file, int line, std::string reason);
    Sort sort() const { return sort_; }
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    const std::string& reason() const { return reason_; }

  private:
    Sort sort_;
    std::string file_;
    int line_;
    std::string reason_;
};

class AccessError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses exactly one value from UTF-8 text. Throws LiteralError (sort malformed, empty file name).
LiteralValue parse_literal(std::string_view text);

// Reads, decodes and parses a file; a relative name is taken from the working directory.
// Throws LiteralError naming the file.
LiteralValue read_literal_file(const std::filesystem::path& file_name);

// The text of a value (a text unchanged; numbers, lists and maps as written forms).
std::string text_form(const LiteralValue& value);

}  // namespace datafiles
