// The memory of a value (internal to datafiles/): one block, made of chunks from which the texts,
// elements and entries of the value are cut, freed whole when the last owner of the value goes.
// Nothing in a block is freed or moved on its own.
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
    explicit Block(std::size_t first_chunk) : next_chunk_size_(first_chunk) {}

    // `bytes` aligned for parts, or without alignment for text; what was handed out before never
    // moves.
    void* allocate(std::size_t bytes);
    char* take(std::size_t bytes);
    std::string_view copy_text(std::string_view text);

    std::atomic<std::uint32_t> owners{1};

  private:
    static constexpr std::size_t kMakePagesAhead = std::size_t{1} << 20;
    void make_pages();

    std::vector<std::unique_ptr<char[]>> chunks_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    char* made_ = nullptr;  // the pages of the current chunk up to here are made
    std::size_t next_chunk_size_;
};

// The parser reads a text held in a block followed by this many NUL bytes, so that it may look a
// few characters ahead without checking for the end.
constexpr std::size_t kPadding = 8;

// Makes parts and values; the only code besides the header that sees inside a LiteralValue.
struct Build {
    static Part part(Kind kind) { return Part{{0}, 0, kind}; }
    static Part integer(std::int64_t value) {
        Part p = part(Kind::integer);
        p.integer = value;
        return p;
    }
    static Part floating(double value) {
        Part p = part(Kind::floating);
        p.floating = value;
        return p;
    }
    static Part boolean(bool value) {
        Part p = part(Kind::boolean);
        p.boolean = value;
        return p;
    }
    // A text of bytes that lie in the block.
    static Part text(std::string_view bytes) {
        Part p = part(Kind::text);
        p.text = bytes.data();
        p.size = static_cast<std::uint32_t>(bytes.size());
        return p;
    }
    // A list or map of the parts given, placed in the block.
    static Part list(Block& block, std::span<const Part> elements);
    static Part map(Block& block, std::span<const PartEntry> entries);

    static const Part& part_of(const LiteralValue& value) { return value.part_; }
    // The value whose root is `root`, owning the block when the root points into it.
    static LiteralValue finish(std::unique_ptr<Block> block, const Part& root);
    // `part` and all it holds copied into `block`.
    static Part copy_into(Block& block, const Part& part);
    // Same kind and same content.
    static bool same(const Part& a, const Part& b);
};

// A block with room for a text of `text_size` bytes and for the usual value read from it.
std::unique_ptr<Block> block_for(std::size_t text_size);
// Parses `text`, held in `block` and followed by its padding. Throws LiteralError as
// parse_literal() does.
Part parse_held(Block& block, std::string_view text);

}  // namespace datafiles::detail
