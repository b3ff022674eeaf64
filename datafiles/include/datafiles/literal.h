// Literal data files: the notation of the program's three data files, its one reader, and the
// text form of a file value.
//
// parse_literal() reads one value written in the literal notation (maps, lists, texts, numbers,
// True/False/None, comments). read_literal_file() reads a whole file (UTF-8, a leading byte-order
// mark skipped, CR LF and lone CR read as LF) and parses it. text_form() gives the text of a
// value wherever it is stored or sent as text.
//
// Values: a LiteralValue never changes. A value read from a file is one block of memory holding
// the file's bytes and all the parts of the value. A LiteralValue is a handle on one part and its
// block, and counts as one owner of the block: copying a value, or taking a part of one with at(),
// find(), elements() or entries(), shares the block; copy() makes a copy in a block of its own.
// The text that as_text() hands out is valid while a value that shares the block lives.
// Threads: every function here holds no state and may run on any thread at once; copies of one
// value may be used and dropped on different threads.
// Failures: all failures are exceptions.
//   - LiteralError from parse_literal() and read_literal_file(): sort open / decode / malformed,
//     the file name (empty for parse_literal), the line and column (from 1; 0 when not about a
//     place) and a short reason. what() may quote the file ("message.txt: line 3: expected ','
//     or '}' after a map entry, found ';'"); redacted() never does, for files that hold secrets.
//   - AccessError from the accessors: a missing key, a position past the end, or a kind that
//     lacks the access. what() says which.
// Nothing is printed, and no failure returns part of a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace datafiles {

enum class Kind : std::uint8_t { text, integer, floating, boolean, none, list, map };

// "text", "whole number", "fraction number", "truth value", "empty value", "list", "map": the
// words that messages use.
std::string_view kind_name(Kind kind);

class LiteralValue;
struct MapEntry;

namespace detail {
class Block;  // the memory of a value's texts, elements and entries (datafiles/block.h)
struct PartEntry;
// One part of a value, as it lies in a block: 16 bytes, without its block.
struct Part {
    union {
        std::int64_t integer;
        double floating;
        bool boolean;
        const char* text;
        const Part* elements;
        const PartEntry* entries;
    };
    std::uint32_t size;  // bytes of a text, elements of a list, entries of a map
    Kind kind;
};
struct PartEntry {
    Part key;
    Part value;
};
struct Build;  // makes parts and values (datafiles/block.h)

}  // namespace detail

class LiteralValue {
  public:
    LiteralValue() noexcept : part_{{0}, 0, Kind::none}, block_(nullptr) {}  // None
    LiteralValue(const LiteralValue& other) noexcept;
    LiteralValue(LiteralValue&& other) noexcept;
    LiteralValue& operator=(const LiteralValue& other) noexcept;
    LiteralValue& operator=(LiteralValue&& other) noexcept;
    ~LiteralValue();

    static LiteralValue text(std::string_view utf8);
    static LiteralValue integer(std::int64_t value);
    static LiteralValue floating(double value);
    static LiteralValue boolean(bool value);
    static LiteralValue list(const std::vector<LiteralValue>& elements);
    // The keys must be of the key kinds (not list or map) and pairwise unequal.
    static LiteralValue map(const std::vector<MapEntry>& entries);

    // A copy in a block of its own, which keeps nothing else of the value it came from.
    LiteralValue copy() const;

    Kind kind() const { return part_.kind; }

    // Content of a scalar; AccessError for another kind.
    std::string_view as_text() const;
    std::int64_t as_integer() const;
    double as_double() const;
    bool as_bool() const;

    // Lists: the number of elements and the element at a position counted from 0.
    std::size_t size() const;
    LiteralValue at(std::size_t position) const;
    std::vector<LiteralValue> elements() const;

    // Maps: the value of the entry whose key equals the given key, or of the text key; at()
    // throws AccessError when there is none, find() gives nothing. entries() in written order.
    LiteralValue at(const LiteralValue& key) const;
    LiteralValue at(std::string_view text_key) const;
    std::optional<LiteralValue> find(const LiteralValue& key) const;
    std::optional<LiteralValue> find(std::string_view text_key) const;
    std::vector<MapEntry> entries() const;

    // True only for a text with exactly these characters (no folding, no trimming).
    bool equals_text(std::string_view text) const;

    // Same kind and same content; 1, 1.0 and True are three different values.
    friend bool operator==(const LiteralValue& a, const LiteralValue& b);

  private:
    friend struct detail::Build;
    // The part, sharing `block` (one more owner) unless it is null.
    static LiteralValue from(const detail::Part& part, detail::Block* block) noexcept;
    // Takes over one count of `block`.
    LiteralValue(const detail::Part& part, detail::Block* block) noexcept
        : part_(part), block_(block) {}

    detail::Part part_;
    detail::Block* block_;  // holds what part_ points to; null when it points to nothing
};

struct MapEntry {
    LiteralValue key;
    LiteralValue value;
    friend bool operator==(const MapEntry& a, const MapEntry& b);
};

class LiteralError : public std::runtime_error {
  public:
    enum class Sort { open, decode, malformed };
    // `summary` tells what was expected without quoting the file; empty when `reason` quotes
    // nothing either.
    LiteralError(Sort sort, std::string file, int line, int column, std::string reason,
                 std::string summary = {});
    Sort sort() const { return sort_; }
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    int column() const { return column_; }
    const std::string& reason() const { return reason_; }
    // One line naming the file, line, column and what was expected, never a fragment of the
    // file's content: "email.txt: line 1, column 28: expected ',' or '}' after a map entry".
    std::string redacted() const;
    // The same failure, about the named file.
    LiteralError in_file(const std::string& file) const;

  private:
    Sort sort_;
    std::string file_;
    int line_;
    int column_;
    std::string reason_;
    std::string summary_;
};

class AccessError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses exactly one value from UTF-8 text. Throws LiteralError (sort malformed, no file name).
LiteralValue parse_literal(std::string_view text);

// Reads, decodes and parses a file; a relative name is taken from the working directory.
// Throws LiteralError naming the file.
LiteralValue read_literal_file(const std::filesystem::path& file_name);

// The text of a value: a text as it is; every other kind in its written form.
std::string text_form(const LiteralValue& value);

// The written form, as inside a list or map: the text form, but a text between quotes.
std::string written_form(const LiteralValue& value);

// text_form(value) written to `out`; false when the write fails.
bool write_text_form(std::FILE* out, const LiteralValue& value);

}  // namespace datafiles
