// Literal data files: the notation of the program's three data files, its one reader, and the
// text form of a file value.
//
// parse_literal() reads one value written in the literal notation (maps, lists, texts, numbers,
// True/False/None, comments); read_literal_file() reads a whole file (UTF-8, a leading byte-order
// mark skipped, CR LF and lone CR read as LF) and parses it; text_form() gives the text of a value
// wherever it is stored or sent as text.
//
// Values: a LiteralValue is immutable. A parsed value is one block of memory shared by all its
// parts: the accessors hand out references into it, valid while the value they came from lives.
// Copying a whole value shares the block; copying a part of one copies that part out.
// Threads: every function here is pure (no state, no cache) and may run on any thread at once,
// and copies of one value may be used and dropped on different threads.
// Failures: all failures are exceptions.
//   - LiteralError from parse_literal() and read_literal_file(): sort open / decode / malformed,
//     the file name (empty for parse_literal), the line (from 1; 0 when not about a line) and a
//     short reason. what() is one line such as "message.txt: line 3: unexpected ';'".
//   - AccessError from the accessors: a missing key, a position past the end, or a kind that
//     lacks the access. what() says which.
// Nothing is printed, and no failure returns part of a value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace datafiles {

enum class Kind : std::uint8_t { text, whole, fraction, truth, empty, list, map };

// "text", "whole number", ... for messages.
std::string_view kind_name(Kind kind);

class LiteralValue;
struct MapEntry;
using List = std::vector<LiteralValue>;  // the elements given to LiteralValue::list
using Map = std::vector<MapEntry>;       // the entries given to LiteralValue::map

namespace detail {
struct TreeHead;  // the shared block of a value (below)
struct Nodes;     // builds the parts of a value inside its block (datafiles/tree.h)
}  // namespace detail

class LiteralValue {
  public:
    LiteralValue() noexcept = default;  // the empty value, None
    LiteralValue(const LiteralValue& other);
    LiteralValue(LiteralValue&& other) noexcept : rep_(other.rep_) { other.rep_ = Rep{}; }
    LiteralValue& operator=(const LiteralValue& other);
    LiteralValue& operator=(LiteralValue&& other) noexcept {
        if (this != &other) {
            if (rep_.owner) release();
            rep_ = other.rep_;
            other.rep_ = Rep{};
        }
        return *this;
    }
    ~LiteralValue() {
        if (rep_.owner) release();
    }

    static LiteralValue text(std::string_view utf8);
    static LiteralValue whole(std::int64_t value);
    static LiteralValue fraction(double value);
    static LiteralValue truth(bool value);
    static LiteralValue list(const List& elements);
    // The keys must be of key kinds (not list or map) and pairwise unequal.
    static LiteralValue map(const Map& entries);

    Kind kind() const { return rep_.kind; }

    // Content of a scalar; AccessError for another kind.
    std::string_view as_text() const;
    std::int64_t as_whole() const;
    double as_fraction() const;
    bool as_truth() const;

    // Lists: number of elements and the element at a position counted from 0.
    std::size_t size() const;
    const LiteralValue& at(std::size_t position) const;
    std::span<const LiteralValue> elements() const;

    // Maps: the value of the entry whose key equals `key` (AccessError when missing), or nullptr
    // from find(); entries() in written order.
    const LiteralValue& at(const LiteralValue& key) const;
    const LiteralValue* find(const LiteralValue& key) const;
    const LiteralValue& at(std::string_view text_key) const;  // key given as a text
    std::span<const MapEntry> entries() const;

    // True only for a text with exactly these characters (no folding, no trimming).
    bool equals_text(std::string_view text) const;

    // Same kind and same content; 1, 1.0 and True are three different values.
    friend bool operator==(const LiteralValue& a, const LiteralValue& b);

  private:
    friend struct detail::Nodes;
    // 16 bytes. A part of a value points into the block of the value; a value that owns a block
    // (a text, list or map made by a builder, a parse or a copy) points to the block instead,
    // whose root is the real node.
    struct Rep {
        union {
            std::int64_t whole;
            double fraction;
            bool truth;
            const char* text;
            const LiteralValue* items;
            const MapEntry* entries;
            detail::TreeHead* tree;
        } u{};
        std::uint32_t size = 0;  // bytes of a text, elements of a list, entries of a map
        Kind kind = Kind::empty;
        bool owner = false;
        std::uint16_t flags = 0;  // what the reader learnt of a text
    };
    static_assert(sizeof(Rep) == 16);
    const Rep& node() const;
    [[noreturn]] static void wrong_kind(Kind have, std::string_view wanted);
    void release() noexcept;
    explicit LiteralValue(const Rep& part) : rep_(part) {}  // a part placed in its block
    Rep rep_;
};

struct MapEntry {
    LiteralValue key;
    LiteralValue value;
    friend bool operator==(const MapEntry& a, const MapEntry& b);
};

namespace detail {
// The start of a value's block: its owners, counted, and the node of the whole value.
struct TreeHead {
    std::atomic<std::uint32_t> owners{1};
    LiteralValue root;
};
}  // namespace detail

inline const LiteralValue::Rep& LiteralValue::node() const {
    return rep_.owner ? rep_.u.tree->root.rep_ : rep_;
}

// The accessors that every walk of a value calls, inline; the error path stays out of line.
inline std::string_view LiteralValue::as_text() const {
    const Rep& n = node();
    if (n.kind != Kind::text) wrong_kind(n.kind, "a text");
    return {n.u.text, n.size};
}
inline std::span<const LiteralValue> LiteralValue::elements() const {
    const Rep& n = node();
    if (n.kind != Kind::list) wrong_kind(n.kind, "a list");
    return {n.u.items, n.size};
}
inline std::span<const MapEntry> LiteralValue::entries() const {
    const Rep& n = node();
    if (n.kind != Kind::map) wrong_kind(n.kind, "a map");
    return {n.u.entries, n.size};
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

// text_form(value) written to `out` piece by piece, never held whole; false when a write fails.
bool write_text_form(std::FILE* out, const LiteralValue& value);

}  // namespace datafiles
