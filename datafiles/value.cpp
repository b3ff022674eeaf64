// LiteralValue: blocks, construction, copies, access, equality; the failures.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "datafiles/block.h"
#include "datafiles/literal.h"

namespace datafiles {

std::string_view kind_name(Kind kind) {
    static constexpr std::string_view kNames[] = {
        "text", "whole number", "fraction number", "truth value", "empty value", "list", "map"};
    return kNames[static_cast<std::size_t>(kind)];
}

namespace detail {

Block::Block(std::size_t first_chunk) : next_chunk_size_(std::max<std::size_t>(first_chunk, 64)) {}

void* Block::allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - next_) < bytes) add_chunk(bytes);
    void* at = next_;
    next_ += bytes;
    if (next_ > made_) make_pages();
    return at;
}

void Block::add_chunk(std::size_t bytes) {
    const std::size_t size = std::max(next_chunk_size_, bytes);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = chunks_.back().get();
    end_ = next_ + size;
    made_ = size < kMakePagesAhead ? end_ : next_;
    next_chunk_size_ = size * 2;
}

// The pages of a large chunk are made a megabyte ahead of use in one call: on the build machine
// (a virtual one) a page fault for each page as it is first written cost `tarvik-check --print`
// of a 4 MB file a third more time.
void Block::make_pages() {
    constexpr std::uintptr_t kPage = 4096;
    const auto from = (reinterpret_cast<std::uintptr_t>(made_) + kPage - 1) & ~(kPage - 1);
    made_ = std::max(next_, made_ + std::min<std::size_t>(end_ - made_, kMakePagesAhead));
    const auto to = reinterpret_cast<std::uintptr_t>(made_) & ~(kPage - 1);
#ifdef MADV_POPULATE_WRITE
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)from, (void)to;
#endif
}

std::string_view Block::copy_text(std::string_view text) {
    if (text.empty()) return "";  // a view that points somewhere, as the C library wants
    char* at = static_cast<char*>(allocate(text.size()));
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
}

Node Build::text(Block& block, std::string_view bytes) {
    Node n = node(Kind::text);
    n.text = bytes.data();
    n.block = &block;
    n.size = static_cast<std::uint32_t>(bytes.size());
    return n;
}

Node Build::list(Block& block, std::span<const Node> elements) {
    auto* placed =
        static_cast<LiteralValue*>(block.allocate(elements.size() * sizeof(LiteralValue)));
    for (std::size_t i = 0; i < elements.size(); ++i) new (placed + i) LiteralValue(elements[i]);
    Node n = node(Kind::list);
    n.elements = placed;
    n.block = &block;
    n.size = static_cast<std::uint32_t>(elements.size());
    return n;
}

Node Build::map(Block& block, std::span<const NodeEntry> entries) {
    auto* placed = static_cast<MapEntry*>(block.allocate(entries.size() * sizeof(MapEntry)));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        new (placed + i) MapEntry{LiteralValue(entries[i].key), LiteralValue(entries[i].value)};
    }
    Node n = node(Kind::map);
    n.entries = placed;
    n.block = &block;
    n.size = static_cast<std::uint32_t>(entries.size());
    return n;
}

LiteralValue Build::finish(std::unique_ptr<Block> block, const Node& root) {
    if (root.block == nullptr) return LiteralValue(root);  // the block is freed here
    block.release();                                       // its one owner is the value made now
    return LiteralValue(root);
}

Node Build::copy_into(Block& block, const LiteralValue& value) {
    const Node& from = value.node_;
    switch (from.kind) {
        case Kind::text:
            return text(block, block.copy_text({from.text, from.size}));
        case Kind::list: {
            std::vector<Node> elements;
            elements.reserve(from.size);
            for (const LiteralValue& element : value.elements()) {
                elements.push_back(copy_into(block, element));
            }
            return list(block, elements);
        }
        case Kind::map: {
            std::vector<NodeEntry> entries;
            entries.reserve(from.size);
            for (const MapEntry& entry : value.entries()) {
                entries.push_back({copy_into(block, entry.key), copy_into(block, entry.value)});
            }
            return map(block, entries);
        }
        default:
            return from;
    }
}

}  // namespace detail

using detail::Block;
using detail::Build;

// Copies share the block: one more owner.
LiteralValue::LiteralValue(const LiteralValue& other) noexcept : node_(other.node_) {
    if (node_.block != nullptr) node_.block->owners.fetch_add(1, std::memory_order_relaxed);
}

LiteralValue::LiteralValue(LiteralValue&& other) noexcept : node_(other.node_) {
    other.node_ = Build::node(Kind::none);
}

LiteralValue& LiteralValue::operator=(const LiteralValue& other) noexcept {
    return *this = LiteralValue(other);
}

LiteralValue& LiteralValue::operator=(LiteralValue&& other) noexcept {
    std::swap(node_, other.node_);  // `other` drops what this held
    return *this;
}

LiteralValue::~LiteralValue() {
    Block* block = node_.block;
    if (block != nullptr && block->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete block;
    }
}

LiteralValue LiteralValue::copy() const {
    if (node_.block == nullptr) return *this;
    auto block = std::make_unique<Block>(4096);
    const detail::Node root = Build::copy_into(*block, *this);
    return Build::finish(std::move(block), root);
}

LiteralValue LiteralValue::text(std::string_view utf8) {
    if (utf8.size() > UINT32_MAX) throw std::length_error("text too long for one value");
    auto block = std::make_unique<Block>(utf8.size());
    const detail::Node root = Build::text(*block, block->copy_text(utf8));
    return Build::finish(std::move(block), root);
}

LiteralValue LiteralValue::integer(std::int64_t value) {
    return LiteralValue(Build::integer(value));
}

LiteralValue LiteralValue::floating(double value) {
    return LiteralValue(Build::floating(value));
}

LiteralValue LiteralValue::boolean(bool value) {
    return LiteralValue(Build::boolean(value));
}

LiteralValue LiteralValue::list(const std::vector<LiteralValue>& elements) {
    std::vector<detail::Node> nodes;
    auto block = std::make_unique<Block>(4096);
    for (const LiteralValue& element : elements) nodes.push_back(Build::copy_into(*block, element));
    const detail::Node root = Build::list(*block, nodes);
    return Build::finish(std::move(block), root);
}

LiteralValue LiteralValue::map(const std::vector<MapEntry>& entries) {
    std::vector<detail::NodeEntry> nodes;
    auto block = std::make_unique<Block>(4096);
    for (const MapEntry& entry : entries) {
        nodes.push_back(
            {Build::copy_into(*block, entry.key), Build::copy_into(*block, entry.value)});
    }
    const detail::Node root = Build::map(*block, nodes);
    return Build::finish(std::move(block), root);
}

namespace {
[[noreturn]] void wrong_kind(Kind have, std::string_view wanted) {
    throw AccessError("expected " + std::string(wanted) + ", found " +
                      std::string(kind_name(have)));
}
}  // namespace

std::string_view LiteralValue::as_text() const {
    if (node_.kind != Kind::text) wrong_kind(node_.kind, "a text");
    return {node_.text, node_.size};
}

std::int64_t LiteralValue::as_integer() const {
    if (node_.kind != Kind::integer) wrong_kind(node_.kind, "a whole number");
    return node_.integer;
}

double LiteralValue::as_double() const {
    if (node_.kind != Kind::floating) wrong_kind(node_.kind, "a fraction number");
    return node_.floating;
}

bool LiteralValue::as_bool() const {
    if (node_.kind != Kind::boolean) wrong_kind(node_.kind, "a truth value");
    return node_.boolean;
}

std::span<const LiteralValue> LiteralValue::elements() const {
    if (node_.kind != Kind::list) wrong_kind(node_.kind, "a list");
    return {node_.elements, node_.size};
}

std::span<const MapEntry> LiteralValue::entries() const {
    if (node_.kind != Kind::map) wrong_kind(node_.kind, "a map");
    return {node_.entries, node_.size};
}

const LiteralValue& LiteralValue::at(std::size_t position) const {
    const std::span<const LiteralValue> list = elements();
    if (position >= list.size()) {
        throw AccessError("position " + std::to_string(position) +
                          " is past the end of a list of " + std::to_string(list.size()));
    }
    return list[position];
}

const LiteralValue* LiteralValue::find(const LiteralValue& key) const {
    for (const MapEntry& entry : entries()) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

const LiteralValue* LiteralValue::find(std::string_view text_key) const {
    for (const MapEntry& entry : entries()) {
        if (entry.key.equals_text(text_key)) return &entry.value;
    }
    return nullptr;
}

const LiteralValue& LiteralValue::at(const LiteralValue& key) const {
    if (const LiteralValue* value = find(key)) return *value;
    throw AccessError("missing key " + written_form(key));
}

const LiteralValue& LiteralValue::at(std::string_view text_key) const {
    if (const LiteralValue* value = find(text_key)) return *value;
    throw AccessError("missing key " + written_form(LiteralValue::text(text_key)));
}

bool LiteralValue::equals_text(std::string_view text) const {
    return node_.kind == Kind::text && text == std::string_view(node_.text, node_.size);
}

bool operator==(const LiteralValue& a, const LiteralValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::list:
            return std::ranges::equal(a.elements(), b.elements());
        case Kind::map:
            return std::ranges::equal(a.entries(), b.entries());
        default:
            return Build::same_scalar(Build::node_of(a), Build::node_of(b));
    }
}

bool operator==(const MapEntry& a, const MapEntry& b) {
    return a.key == b.key && a.value == b.value;
}

LiteralError::LiteralError(Sort sort, std::string file, int line, int column, std::string reason,
                           std::string summary)
    : std::runtime_error((file.empty() ? "<text>" : file) +
                         (line > 0 ? ": line " + std::to_string(line) : "") + ": " + reason),
      sort_(sort),
      file_(std::move(file)),
      line_(line),
      column_(column),
      reason_(std::move(reason)),
      summary_(summary.empty() ? reason_ : std::move(summary)) {}

std::string LiteralError::redacted() const {
    std::string message = file_.empty() ? "<text>" : file_;
    if (line_ > 0) message += ": line " + std::to_string(line_);
    if (line_ > 0 && column_ > 0) message += ", column " + std::to_string(column_);
    return message + ": " + summary_;
}

LiteralError LiteralError::in_file(const std::string& file) const {
    return LiteralError(sort_, file, line_, column_, reason_, summary_);
}

}  // namespace datafiles
