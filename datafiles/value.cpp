// LiteralValue: blocks, construction, copies, access, equality; the failures.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "datafiles/block.h"
#include "datafiles/literal.h"

namespace datafiles {

// The numeric value of a kind picks its name, so the names must stay in the order of the
// enumerators of Kind. wrong_kind() builds its messages from them.
std::string_view kind_name(Kind kind) {
    static constexpr std::string_view kNames[] = {
        "text", "whole number", "fraction number", "truth value", "empty value", "list", "map"};
    return kNames[static_cast<std::size_t>(kind)];
}

namespace detail {

// Space for an array of parts. The negated address masked with 7 is the distance to the next
// multiple of 8: an address ending in 5 moves on by 3. The step may carry next_ past end_, which
// take() allows for.
void* Block::allocate(std::size_t bytes) {
    next_ += -reinterpret_cast<std::uintptr_t>(next_) & 7;  // chunks begin aligned
    return take(bytes);
}

// Bytes with no alignment, as text needs. Chunks already made stay in chunks_ until the block
// goes, so pointers handed out earlier hold when a new chunk begins; what was left of the old
// chunk is not used again.
char* Block::take(std::size_t bytes) {
    // next_ is compared with end_ first: past the end the difference would be negative and turn
    // into a huge unsigned size.
    if (next_ > end_ || static_cast<std::size_t>(end_ - next_) < bytes) {
        // A request larger than the planned chunk gets a chunk of its own size, and doubling goes
        // on from there: 10000 bytes with 4096 planned make a chunk of 10000 and plan 20000 for
        // the next.
        const std::size_t size = std::max({next_chunk_size_, bytes, std::size_t{64}});
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        next_ = chunks_.back().get();
        end_ = next_ + size;
        // A small chunk counts as made to its end, so the test below never calls make_pages() for
        // it; a large one starts with nothing made.
        made_ = size < kMakePagesAhead ? end_ : next_;
        next_chunk_size_ = size * 2;
    }
    char* at = next_;
    next_ += bytes;
    if (next_ > made_) make_pages();
    return at;
}

// The pages of a large chunk are made a megabyte ahead of use, in one call: on the build machine
// (a virtual one) a page fault for each page as it is first written cost `tarvik-check --print`
// of a 4 MB file about a quarter more time (docs/datafiles.md).
void Block::make_pages() {
    constexpr std::uintptr_t kPage = 4096;
    // Rounded up here and down for `to`, so only whole pages inside the chunk are asked for. With
    // made_ at 0x5010, this call starts at 0x6000 and the one before stopped at 0x5000; the page
    // between is made by its first write.
    const auto from = (reinterpret_cast<std::uintptr_t>(made_) + kPage - 1) & ~(kPage - 1);
    // One step ahead, but not past the chunk's end, and at least up to next_ when a single request
    // is larger than the step.
    made_ = std::max(next_, made_ + std::min<std::size_t>(end_ - made_, kMakePagesAhead));
    const auto to = reinterpret_cast<std::uintptr_t>(made_) & ~(kPage - 1);
#ifdef MADV_POPULATE_WRITE
    // The result is not looked at: if the kernel declines, the pages are made one by one as they
    // are written.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)from, (void)to;
#endif
}

std::string_view Block::copy_text(std::string_view text) {
    if (text.empty()) return "";  // a view that points somewhere, as the C library wants
    char* at = take(text.size());
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
}

namespace {
// A copy of `items` in the block.
template <typename T>
const T* place(Block& block, std::span<const T> items) {
    // The block frees its chunks as plain char arrays, so no destructor of T ever runs; T has to
    // be a type that needs none.
    auto* placed = static_cast<T*>(block.allocate(items.size_bytes()));
    std::ranges::copy(items, placed);
    return placed;
}
}  // namespace

// Only the array itself is copied. Texts and nested arrays that the elements point to must already
// be in this block, which is why copy_into() copies the children first.
Part Build::list(Block& block, std::span<const Part> elements) {
    Part p = part(Kind::list);
    p.elements = place(block, elements);
    p.size = static_cast<std::uint32_t>(elements.size());
    return p;
}

Part Build::map(Block& block, std::span<const PartEntry> entries) {
    Part p = part(Kind::map);
    p.entries = place(block, entries);
    p.size = static_cast<std::uint32_t>(entries.size());
    return p;
}

namespace {
bool points_into_block(const Part& part) {
    return part.kind == Kind::text || part.kind == Kind::list || part.kind == Kind::map;
}
}  // namespace

// The count of owners has to stand at one here, since the destructor deletes the block when it
// takes away the last one.
LiteralValue Build::finish(std::unique_ptr<Block> block, const Part& root) {
    if (!points_into_block(root)) return LiteralValue(root, nullptr);  // the block is freed here
    return LiteralValue(root, block.release());  // its one owner is the value made now
}

// Copies depth first, recursing once per level of nesting. The children are replaced in a
// temporary vector, so the source is left untouched and the array placed in the block already
// points only to new copies.
Part Build::copy_into(Block& block, const Part& from) {
    switch (from.kind) {
        case Kind::text:
            return text(block.copy_text({from.text, from.size}));
        case Kind::list: {
            std::vector<Part> elements(from.elements, from.elements + from.size);
            for (Part& element : elements) element = copy_into(block, element);
            return list(block, elements);
        }
        case Kind::map: {
            std::vector<PartEntry> entries(from.entries, from.entries + from.size);
            for (PartEntry& entry : entries) {
                entry = {copy_into(block, entry.key), copy_into(block, entry.value)};
            }
            return map(block, entries);
        }
        default:
            return from;
    }
}

bool Build::same(const Part& a, const Part& b) {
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
        case Kind::none:
            return true;
        case Kind::list:
            return std::equal(a.elements, a.elements + a.size, b.elements, b.elements + b.size,
                              same);
        case Kind::map:
            // Entries are compared in their stored order: two maps with the same entries in a
            // different order are not equal.
            return std::equal(a.entries, a.entries + a.size, b.entries, b.entries + b.size,
                              [](const PartEntry& x, const PartEntry& y) {
                                  return same(x.key, y.key) && same(x.value, y.value);
                              });
    }
    return false;
}

}  // namespace detail

using detail::Block;
using detail::Build;
using detail::Part;

// Makes a value that shares `block`. A number, truth value or None carries its content in the
// part, so it takes no share and does not keep a whole block alive.
LiteralValue LiteralValue::from(const Part& part, Block* block) noexcept {
    if (!detail::points_into_block(part)) block = nullptr;
    // Relaxed order is enough: the caller already holds a share, so the count cannot reach zero
    // meanwhile.
    if (block != nullptr) block->owners.fetch_add(1, std::memory_order_relaxed);
    return LiteralValue(part, block);
}

LiteralValue::LiteralValue(const LiteralValue& other) noexcept
    : LiteralValue(from(other.part_, other.block_)) {}

// The share passes over without touching the count; clearing block_ in `other` keeps its
// destructor from giving up that same share.
LiteralValue::LiteralValue(LiteralValue&& other) noexcept
    : LiteralValue(other.part_, other.block_) {
    other.part_ = Build::part(Kind::none);  // what was moved from is None
    other.block_ = nullptr;
}

LiteralValue& LiteralValue::operator=(const LiteralValue& other) noexcept {
    // The temporary takes its share before the old one is dropped, so assigning a value to itself
    // does no harm.
    return *this = LiteralValue(other);
}

LiteralValue& LiteralValue::operator=(LiteralValue&& other) noexcept {
    std::swap(part_, other.part_);  // `other` drops what this held
    std::swap(block_, other.block_);
    return *this;
}

LiteralValue::~LiteralValue() {
    // fetch_sub returns the count before the subtraction, so 1 means the last owner. Acquire and
    // release order make the other owners' reads finish before the delete.
    if (block_ != nullptr && block_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete block_;
    }
}

// Values that point into no block are copied as they are. A text, list or map made here points
// into the caller's memory until copy() gives it a block of its own.
LiteralValue LiteralValue::copy() const {
    if (!detail::points_into_block(part_)) return *this;
    auto block = std::make_unique<Block>(4096);
    const Part root = Build::copy_into(*block, part_);
    return Build::finish(std::move(block), root);
}

LiteralValue LiteralValue::text(std::string_view utf8) {
    // A part keeps its size in 32 bits.
    if (utf8.size() > UINT32_MAX) throw std::length_error("text too long for one value");
    return LiteralValue(Build::text(utf8), nullptr).copy();
}

LiteralValue LiteralValue::integer(std::int64_t value) {
    return LiteralValue(Build::integer(value), nullptr);
}

LiteralValue LiteralValue::floating(double value) {
    return LiteralValue(Build::floating(value), nullptr);
}

LiteralValue LiteralValue::boolean(bool value) {
    return LiteralValue(Build::boolean(value), nullptr);
}

// The parts still point into the elements' own blocks and into the local vector. copy() moves
// nothing, but duplicates it all into one new block before the vector goes, so the result does not
// depend on the elements given.
LiteralValue LiteralValue::list(const std::vector<LiteralValue>& elements) {
    std::vector<Part> parts;
    for (const LiteralValue& element : elements) parts.push_back(element.part_);
    Part list = Build::part(Kind::list);
    list.elements = parts.data();
    list.size = static_cast<std::uint32_t>(parts.size());
    return LiteralValue(list, nullptr).copy();
}

// Works as list() does. Keys are not checked for duplicates: they are all kept, and find() gives
// the first.
LiteralValue LiteralValue::map(const std::vector<MapEntry>& entries) {
    std::vector<detail::PartEntry> parts;
    for (const MapEntry& entry : entries) parts.push_back({entry.key.part_, entry.value.part_});
    Part map = Build::part(Kind::map);
    map.entries = parts.data();
    map.size = static_cast<std::uint32_t>(parts.size());
    return LiteralValue(map, nullptr).copy();
}

namespace {
[[noreturn]] void wrong_kind(Kind have, std::string_view wanted) {
    throw AccessError("expected " + std::string(wanted) + ", found " +
                      std::string(kind_name(have)));
}
}  // namespace

std::string_view LiteralValue::as_text() const {
    if (part_.kind != Kind::text) wrong_kind(part_.kind, "a text");
    return {part_.text, part_.size};
}

std::int64_t LiteralValue::as_integer() const {
    if (part_.kind != Kind::integer) wrong_kind(part_.kind, "a whole number");
    return part_.integer;
}

double LiteralValue::as_double() const {
    if (part_.kind != Kind::floating) wrong_kind(part_.kind, "a fraction number");
    return part_.floating;
}

bool LiteralValue::as_bool() const {
    if (part_.kind != Kind::boolean) wrong_kind(part_.kind, "a truth value");
    return part_.boolean;
}

// For lists only; a text or a map throws too.
std::size_t LiteralValue::size() const {
    if (part_.kind != Kind::list) wrong_kind(part_.kind, "a list");
    return part_.size;
}

LiteralValue LiteralValue::at(std::size_t position) const {
    // size() throws for anything but a list, so the kind is checked before the position. The
    // element returned shares the block and stays valid after the list is gone.
    if (position >= size()) {
        throw AccessError("position " + std::to_string(position) +
                          " is past the end of a list of " + std::to_string(size()));
    }
    return from(part_.elements[position], block_);
}

std::vector<LiteralValue> LiteralValue::elements() const {
    std::vector<LiteralValue> elements;
    for (std::size_t i = 0; i < size(); ++i) elements.push_back(at(i));
    return elements;
}

std::vector<MapEntry> LiteralValue::entries() const {
    if (part_.kind != Kind::map) wrong_kind(part_.kind, "a map");
    std::vector<MapEntry> entries;
    for (const detail::PartEntry& entry : std::span(part_.entries, part_.size)) {
        entries.push_back({from(entry.key, block_), from(entry.value, block_)});
    }
    return entries;
}

// Looks through the entries in order, comparing keys of any kind with Build::same(), so the time
// grows with the map. A key that maps to None gives a value holding None, while a missing key
// gives nullopt.
std::optional<LiteralValue> LiteralValue::find(const LiteralValue& key) const {
    if (kind() != Kind::map) wrong_kind(kind(), "a map");
    for (const detail::PartEntry& entry : std::span(part_.entries, part_.size)) {
        if (Build::same(entry.key, key.part_)) return from(entry.value, block_);
    }
    return std::nullopt;
}

// The key is a value that points to the caller's characters, held only for the call.
std::optional<LiteralValue> LiteralValue::find(std::string_view text_key) const {
    return find(LiteralValue(Build::text(text_key), nullptr));
}

LiteralValue LiteralValue::at(const LiteralValue& key) const {
    // Moved out of the optional, so the count of owners is not raised and lowered once more.
    if (std::optional<LiteralValue> value = find(key)) return *std::move(value);
    throw AccessError("missing key " + written_form(key));
}

LiteralValue LiteralValue::at(std::string_view text_key) const {
    return at(LiteralValue(Build::text(text_key), nullptr));
}

// Unlike as_text(), gives false for another kind instead of throwing.
bool LiteralValue::equals_text(std::string_view text) const {
    return part_.kind == Kind::text && text == std::string_view(part_.text, part_.size);
}

bool operator==(const LiteralValue& a, const LiteralValue& b) {
    return Build::same(a.part_, b.part_);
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

// Built from the summary in place of the reason, and with the column, which is given only when the
// line is known too.
std::string LiteralError::redacted() const {
    std::string message = file_.empty() ? "<text>" : file_;
    if (line_ > 0) message += ": line " + std::to_string(line_);
    if (line_ > 0 && column_ > 0) message += ", column " + std::to_string(column_);
    return message + ": " + summary_;
}

// The message of what() is fixed at construction, so naming another file takes a new error.
LiteralError LiteralError::in_file(const std::string& file) const {
    return LiteralError(sort_, file, line_, column_, reason_, summary_);
}

}  // namespace datafiles
