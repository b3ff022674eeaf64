// The memory of a value (internal to datafiles/): one block, made of chunks from which the texts,
// elements and entries of the value are cut, freed whole when the last owner of the value goes.
// Nothing in a block is freed or moved on its own: its parts are never destroyed one by one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "datafiles/literal.h"

namespace datafiles::detail {

class Block {
  public:
    // The first chunk holds `first_chunk` bytes; more chunks are added as needed.
    explicit Block(std::size_t first_chunk);

    // `bytes` aligned for nodes; what was handed out before never moves.
    void* allocate(std::size_t bytes);
    std::string_view copy_text(std::string_view text);

    std::atomic<std::uint32_t> owners{1};

  private:
    static constexpr std::size_t kMakePagesAhead = std::size_t{1} << 20;
    void add_chunk(std::size_t bytes);
    void make_pages();

    std::vector<std::unique_ptr<char[]>> chunks_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    char* made_ = nullptr;  // the pages of the current chunk are made up to here
    std::size_t next_chunk_size_;
};

// The parser reads a text held in a block followed by this many NUL bytes, so that it may look a
// few characters ahead without checking for the end.
constexpr std::size_t kPadding = 8;

struct NodeEntry {
    Node key;
    Node value;
};

// Makes nodes and values; the only code that sees inside a LiteralValue.
struct Build {
    static Node node(Kind kind) { return Node{{0}, nullptr, 0, kind}; }
    static Node integer(std::int64_t value) {
        Node n = node(Kind::integer);
        n.integer = value;
        return n;
    }
    static Node floating(double value) {
        Node n = node(Kind::floating);
        n.floating = value;
        return n;
    }
    static Node boolean(bool value) {
        Node n = node(Kind::boolean);
        n.boolean = value;
        return n;
    }
    static Node text(Block& block, std::string_view bytes);
    // A list or map of the nodes given, placed in the block.
    static Node list(Block& block, std::span<const Node> elements);
    static Node map(Block& block, std::span<const NodeEntry> entries);

    static const Node& node_of(const LiteralValue& value) { return value.node_; }
    // The value whose root is `root`, owning the block when the root lives in it.
    static LiteralValue finish(std::unique_ptr<Block> block, const Node& root);
    // `value` and all it holds copied into `block`.
    static Node copy_into(Block& block, const LiteralValue& value);
    // Same kind and content, for values that are neither lists nor maps.
    static bool same_scalar(const Node& a, const Node& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
            case Kind::text:
                return std::string_view(a.text, a.size) == std::string_view(b.text, b.size);
            case Kind::integer:
                return a.integer == b.integer;
            case Kind::floating:
                return a.floating == b.floating;
            case Kind::boolean:
                return a.boolean == b.boolean;
            default:
                return true;  // None; lists and maps are compared by their parts
        }
    }
};

// A block with room for a text of `text_size` bytes and for the usual value read from it.
std::unique_ptr<Block> block_for(std::size_t text_size);
// Parses `text`, held in `block` and followed by its padding. Throws LiteralError as
// parse_literal() does.
Node parse_held(Block& block, std::string_view text);

}  // namespace datafiles::detail
