// The block of a value (internal to datafiles/): a header, then chunks from which the nodes and
// text bytes of one value are cut. The block is freed whole when its last owner goes, so no part
// is ever freed on its own and parts are moved as plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "datafiles/literal.h"
#include "datafiles/memory.h"

namespace datafiles::detail {

class Tree : public TreeHead {
  public:
    // A block whose first chunk holds `first` bytes, in the same allocation as the header.
    static Tree* create(std::size_t first);
    static void destroy(Tree* tree) noexcept;
    // `bytes` rounded up to the alignment of nodes.
    static std::size_t rounded(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

    // `bytes` of room aligned for a node, its pages made; grows by new chunks, never moves what
    // it gave.
    void* allocate(std::size_t bytes) {
        bytes = rounded(bytes);
        if (static_cast<std::size_t>(end_ - cursor_) < bytes) grow(bytes);
        void* at = cursor_;
        cursor_ += bytes;
        return at;
    }
    const char* copy_text(std::string_view text) {
        if (text.empty()) return "";
        char* at = static_cast<char*>(allocate(text.size()));
        std::memcpy(at, text.data(), text.size());
        return at;
    }

  private:
    struct Chunk {
        Chunk* next;
        Area area;
    };
    Tree() = default;
    ~Tree() = default;
    void grow(std::size_t bytes);
    char* cursor_ = nullptr;
    char* end_ = nullptr;    // of the room whose pages are made
    char* limit_ = nullptr;  // of the current chunk
    const Area* current_ = nullptr;
    Chunk* chunks_ = nullptr;  // the chunks after the first, newest first
    std::size_t next_chunk_ = 0;
    Area area_;  // the header's own, with the first chunk
};

// Frees a block under construction when its builder fails.
class TreeGuard {
  public:
    explicit TreeGuard(Tree* tree) : tree_(tree) {}
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;
    ~TreeGuard() {
        if (tree_ != nullptr) Tree::destroy(tree_);
    }
    Tree* get() const { return tree_; }
    void reset(Tree* tree) {
        if (tree_ != nullptr) Tree::destroy(tree_);
        tree_ = tree;
    }
    Tree* release() {
        Tree* tree = tree_;
        tree_ = nullptr;
        return tree;
    }

  private:
    Tree* tree_;
};

// Parts of a value inside a block. A part made here owns nothing: it lives in the block, or on a
// builder's stacks until it is placed there.
struct Nodes {
    using Rep = LiteralValue::Rep;
    struct RepEntry {
        Rep key;
        Rep value;
    };
    static constexpr std::uint16_t kPlainText = 1;
    static const Rep& rep(const LiteralValue& value) { return value.node(); }

    // Nodes made from their content. A node made here owns nothing: it is a number, a truth
    // value or None, or a part of the block that it points into.
    static Rep node(Kind kind) {
        Rep r;
        r.kind = kind;
        return r;
    }
    static Rep whole(std::int64_t value) {
        Rep r = node(Kind::whole);
        r.u.whole = value;
        return r;
    }
    static Rep fraction(double value) {
        Rep r = node(Kind::fraction);
        r.u.fraction = value;
        return r;
    }
    static Rep truth(bool value) {
        Rep r = node(Kind::truth);
        r.u.truth = value;
        return r;
    }
    // `plain`: the text holds only printable ASCII characters other than quotes and the
    // backslash, so that its written form is the text between single quotes.
    static Rep text(const char* bytes, std::uint32_t size, bool plain = false) {
        Rep r = node(Kind::text);
        r.u.text = bytes, r.size = size, r.flags = plain ? kPlainText : 0;
        return r;
    }
    static Rep list(const LiteralValue* items, std::uint32_t size) {
        Rep r = node(Kind::list);
        r.u.items = items, r.size = size;
        return r;
    }
    static Rep map(const MapEntry* entries, std::uint32_t size) {
        Rep r = node(Kind::map);
        r.u.entries = entries, r.size = size;
        return r;
    }
    static bool plain_text(const LiteralValue& value) { return rep(value).flags & kPlainText; }
    // Lists and maps from parts on a builder's stack, placed in the block.
    static Rep place(Tree& tree, const Rep* items, std::size_t count) {
        auto* to = static_cast<LiteralValue*>(tree.allocate(count * sizeof(LiteralValue)));
        for (std::size_t i = 0; i < count; ++i) new (to + i) LiteralValue(items[i]);
        return list(to, static_cast<std::uint32_t>(count));
    }
    static Rep place(Tree& tree, const RepEntry* entries, std::size_t count) {
        auto* to = static_cast<MapEntry*>(tree.allocate(count * sizeof(MapEntry)));
        for (std::size_t i = 0; i < count; ++i) {
            new (to + i) MapEntry{LiteralValue(entries[i].key), LiteralValue(entries[i].value)};
        }
        return map(to, static_cast<std::uint32_t>(count));
    }
    static void set_root(Tree& tree, const Rep& root) { tree.root.rep_ = root; }

    // The value of a finished block: its root itself when that needs no block (a number, a
    // truth value or None; the block is then freed), else an owner of the block.
    static LiteralValue finish(TreeGuard& guard);

    // Copies: the bytes a copy of a value takes in a block; a copy placed as the part `to` (an
    // empty value); a copy in a block of its own. Lists and maps made of given parts.
    static std::size_t bytes_of(const LiteralValue& value);
    static void copy_into(Tree& tree, LiteralValue& to, const LiteralValue& from);
    static LiteralValue copy_out(const LiteralValue& part);
    template <typename Part>
    static LiteralValue gather(const std::vector<Part>& parts);

    // Same kind and content; same_scalar() for nodes that are neither lists nor maps.
    static bool same(const LiteralValue& a, const LiteralValue& b);
    static bool same_scalar(const Rep& x, const Rep& y) {
        if (x.kind != y.kind) return false;
        switch (x.kind) {
            case Kind::text:
                return x.size == y.size &&
                       (x.size == 0 || std::memcmp(x.u.text, y.u.text, x.size) == 0);
            case Kind::whole:
                return x.u.whole == y.u.whole;
            case Kind::fraction:
                return x.u.fraction == y.u.fraction;
            case Kind::truth:
                return x.u.truth == y.u.truth;
            default:
                return true;  // None
        }
    }
};

// Reading a text into a block: the text is copied in, followed by kPadding NUL bytes, and texts
// without escapes in it become parts that point into it.
constexpr std::size_t kPadding = 8;
// Room for a text of `text_size` bytes with its padding, and for a usual value read from it.
std::size_t first_chunk_for(std::size_t text_size);
// Parses `text`, held in `tree` and followed by its padding, and sets the root of the tree.
// Throws LiteralError as parse_literal() does.
void parse_held(Tree& tree, std::string_view text);

}  // namespace datafiles::detail
