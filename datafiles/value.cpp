// LiteralValue: blocks, construction, copies, access and equality.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "datafiles/literal.h"
#include "datafiles/tree.h"

namespace datafiles {

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::text:
            return "text";
        case Kind::whole:
            return "whole number";
        case Kind::fraction:
            return "fraction number";
        case Kind::truth:
            return "truth value";
        case Kind::empty:
            return "empty value";
        case Kind::list:
            return "list";
        case Kind::map:
            return "map";
    }
    return "value";
}

namespace detail {

namespace {
constexpr std::size_t kLargestChunk = std::size_t{64} << 20;
constexpr std::size_t kStretch = std::size_t{1} << 20;

// The kinds whose content lives in a block: a value of these kinds owns one.
bool holds_block(Kind kind) {
    return kind == Kind::text || kind == Kind::list || kind == Kind::map;
}
}  // namespace

Tree* Tree::create(std::size_t first) {
    static_assert(sizeof(Tree) % 8 == 0 && alignof(Tree) <= 8);
    const Area area = take_area(sizeof(Tree) + rounded(first));
    Tree* tree = new (area.start) Tree();
    tree->area_ = area;
    tree->cursor_ = static_cast<char*>(area.start) + sizeof(Tree);
    tree->end_ = tree->cursor_;
    tree->limit_ = static_cast<char*>(area.start) + area.size;
    tree->current_ = &tree->area_;
    tree->next_chunk_ = std::max<std::size_t>(first / 2, 4096);
    return tree;
}

void Tree::destroy(Tree* tree) noexcept {
    for (Chunk* chunk = tree->chunks_; chunk != nullptr;) {
        Chunk* next = chunk->next;
        give_back(chunk->area);
        chunk = next;
    }
    const Area area = tree->area_;
    tree->~Tree();
    give_back(area);
}

void Tree::grow(std::size_t bytes) {
    if (static_cast<std::size_t>(limit_ - cursor_) < bytes) {
        const std::size_t size = std::max(next_chunk_, bytes + sizeof(Chunk));
        const Area area = take_area(size);
        Chunk* chunk = new (area.start) Chunk{chunks_, area};
        chunks_ = chunk;
        current_ = &chunk->area;
        cursor_ = end_ = reinterpret_cast<char*>(chunk + 1);
        limit_ = static_cast<char*>(area.start) + area.size;
        next_chunk_ = std::min(size * 2, std::max(size, kLargestChunk));
    }
    // The pages of at least the next stretch of the chunk.
    const std::size_t stretch =
        std::min(std::max(bytes - static_cast<std::size_t>(end_ - cursor_), kStretch),
                 static_cast<std::size_t>(limit_ - end_));
    make_pages(*current_, end_, stretch);
    end_ += stretch;
}

LiteralValue Nodes::finish(TreeGuard& guard) {
    const Rep& root = guard.get()->root.rep_;
    LiteralValue value;
    if (holds_block(root.kind)) {
        value.rep_.kind = root.kind;
        value.rep_.owner = true;
        value.rep_.u.tree = guard.release();
    } else {
        value.rep_ = root;
    }
    return value;
}

// The bytes that a copy of `value` takes in a block. Walked with a stack of its own, so no depth
// reaches the call stack.
std::size_t Nodes::bytes_of(const LiteralValue& value) {
    std::size_t total = 0;
    std::vector<const LiteralValue*> todo{&value};
    while (!todo.empty()) {
        const Rep& r = rep(*todo.back());
        todo.pop_back();
        if (r.kind == Kind::text) {
            total += Tree::rounded(r.size);
        } else if (r.kind == Kind::list) {
            total += r.size * sizeof(LiteralValue);
            for (std::uint32_t i = 0; i < r.size; ++i) todo.push_back(&r.u.items[i]);
        } else if (r.kind == Kind::map) {
            total += r.size * sizeof(MapEntry);
            for (std::uint32_t i = 0; i < r.size; ++i) {
                todo.push_back(&r.u.entries[i].key);
                todo.push_back(&r.u.entries[i].value);
            }
        }
    }
    return total;
}

// Copies `from`, with everything it holds, into `tree` as the part `to` (an empty value).
void Nodes::copy_into(Tree& tree, LiteralValue& to, const LiteralValue& from) {
    std::vector<std::pair<LiteralValue*, const LiteralValue*>> todo{{&to, &from}};
    while (!todo.empty()) {
        auto [target, source] = todo.back();
        todo.pop_back();
        const Rep& r = rep(*source);
        if (r.kind == Kind::text) {
            target->rep_ = r;
            target->rep_.u.text = tree.copy_text({r.u.text, r.size});
        } else if (r.kind == Kind::list) {
            auto* items = static_cast<LiteralValue*>(tree.allocate(r.size * sizeof(LiteralValue)));
            for (std::uint32_t i = 0; i < r.size; ++i) {
                new (items + i) LiteralValue();
                todo.emplace_back(items + i, &r.u.items[i]);
            }
            target->rep_ = r;
            target->rep_.u.items = items;
        } else if (r.kind == Kind::map) {
            auto* entries = static_cast<MapEntry*>(tree.allocate(r.size * sizeof(MapEntry)));
            for (std::uint32_t i = 0; i < r.size; ++i) {
                new (entries + i) MapEntry();
                todo.emplace_back(&entries[i].key, &r.u.entries[i].key);
                todo.emplace_back(&entries[i].value, &r.u.entries[i].value);
            }
            target->rep_ = r;
            target->rep_.u.entries = entries;
        } else {
            target->rep_ = r;
        }
    }
}

// A new block for one part and what it holds.
LiteralValue Nodes::copy_out(const LiteralValue& part) {
    TreeGuard guard(Tree::create(bytes_of(part)));
    copy_into(*guard.get(), guard.get()->root, part);
    return finish(guard);
}

// A new block holding a list or map of the given parts.
template <typename Part>
LiteralValue Nodes::gather(const std::vector<Part>& parts) {
    constexpr bool is_list = std::is_same_v<Part, LiteralValue>;
    if (parts.size() > UINT32_MAX) throw std::length_error("too many parts for one value");
    std::size_t bytes = parts.size() * sizeof(Part);
    for (const Part& part : parts) {
        if constexpr (is_list) {
            bytes += bytes_of(part);
        } else {
            bytes += bytes_of(part.key) + bytes_of(part.value);
        }
    }
    TreeGuard guard(Tree::create(bytes));
    Tree& tree = *guard.get();
    Part* to = static_cast<Part*>(tree.allocate(parts.size() * sizeof(Part)));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        new (to + i) Part();
        if constexpr (is_list) {
            copy_into(tree, to[i], parts[i]);
        } else {
            copy_into(tree, to[i].key, parts[i].key);
            copy_into(tree, to[i].value, parts[i].value);
        }
    }
    const auto count = static_cast<std::uint32_t>(parts.size());
    if constexpr (is_list) {
        set_root(tree, list(to, count));
    } else {
        set_root(tree, map(to, count));
    }
    return finish(guard);
}

bool Nodes::same(const LiteralValue& a, const LiteralValue& b) {
    const Rep& x = rep(a);
    const Rep& y = rep(b);
    if (x.kind != y.kind) return false;
    switch (x.kind) {
        case Kind::list:
            return x.size == y.size && std::equal(x.u.items, x.u.items + x.size, y.u.items, same);
        case Kind::map:
            return x.size == y.size && std::equal(x.u.entries, x.u.entries + x.size, y.u.entries,
                                                  [](const MapEntry& e, const MapEntry& f) {
                                                      return same(e.key, f.key) &&
                                                             same(e.value, f.value);
                                                  });
        default:
            return same_scalar(x, y);
    }
}

}  // namespace detail

using detail::Nodes;

LiteralValue::LiteralValue(const LiteralValue& other) {
    if (other.rep_.owner) {
        other.rep_.u.tree->owners.fetch_add(1, std::memory_order_relaxed);
        rep_ = other.rep_;
    } else if (detail::holds_block(other.rep_.kind)) {
        *this = Nodes::copy_out(other);
    } else {
        rep_ = other.rep_;
    }
}

LiteralValue& LiteralValue::operator=(const LiteralValue& other) {
    if (this != &other) *this = LiteralValue(other);
    return *this;
}

void LiteralValue::release() noexcept {
    detail::TreeHead* tree = rep_.u.tree;
    rep_ = Rep{};
    if (tree->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        detail::Tree::destroy(static_cast<detail::Tree*>(tree));
    }
}

LiteralValue LiteralValue::text(std::string_view utf8) {
    if (utf8.size() > UINT32_MAX) throw std::length_error("text too long for one value");
    detail::TreeGuard guard(detail::Tree::create(utf8.size()));
    detail::Tree& tree = *guard.get();
    Nodes::set_root(tree,
                    Nodes::text(tree.copy_text(utf8), static_cast<std::uint32_t>(utf8.size())));
    return Nodes::finish(guard);
}
LiteralValue LiteralValue::whole(std::int64_t content) {
    return LiteralValue(Nodes::whole(content));
}
LiteralValue LiteralValue::fraction(double content) {
    return LiteralValue(Nodes::fraction(content));
}
LiteralValue LiteralValue::truth(bool content) {
    return LiteralValue(Nodes::truth(content));
}
LiteralValue LiteralValue::list(const List& elements) {
    return Nodes::gather(elements);
}
LiteralValue LiteralValue::map(const Map& entries) {
    return Nodes::gather(entries);
}

namespace {
// A key as it is written in a data file ('Senha', 2, 0.1, None).
std::string describe_key(const LiteralValue& key) {
    const std::string form = text_form(LiteralValue::list({key}));
    return form.substr(1, form.size() - 2);
}

}  // namespace

void LiteralValue::wrong_kind(Kind have, std::string_view wanted) {
    throw AccessError("expected " + std::string(wanted) + ", found " +
                      std::string(kind_name(have)));
}

std::int64_t LiteralValue::as_whole() const {
    if (rep_.kind != Kind::whole) wrong_kind(rep_.kind, "a whole number");
    return rep_.u.whole;
}

double LiteralValue::as_fraction() const {
    if (rep_.kind != Kind::fraction) wrong_kind(rep_.kind, "a fraction number");
    return rep_.u.fraction;
}

bool LiteralValue::as_truth() const {
    if (rep_.kind != Kind::truth) wrong_kind(rep_.kind, "a truth value");
    return rep_.u.truth;
}

std::size_t LiteralValue::size() const {
    return elements().size();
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
        if (Nodes::same(entry.key, key)) return &entry.value;
    }
    return nullptr;
}

const LiteralValue& LiteralValue::at(const LiteralValue& key) const {
    if (const LiteralValue* value = find(key)) return *value;
    throw AccessError("missing key " + describe_key(key));
}

const LiteralValue& LiteralValue::at(std::string_view text_key) const {
    for (const MapEntry& entry : entries()) {
        if (entry.key.equals_text(text_key)) return entry.value;
    }
    throw AccessError("missing key " + describe_key(LiteralValue::text(text_key)));
}

bool LiteralValue::equals_text(std::string_view text) const {
    const Rep& n = node();
    return n.kind == Kind::text && n.size == text.size() &&
           (n.size == 0 || std::memcmp(n.u.text, text.data(), n.size) == 0);
}

bool operator==(const LiteralValue& a, const LiteralValue& b) {
    return Nodes::same(a, b);
}

bool operator==(const MapEntry& a, const MapEntry& b) {
    return Nodes::same(a.key, b.key) && Nodes::same(a.value, b.value);
}

LiteralError::LiteralError(Sort sort, std::string file, int line, std::string reason)
    : std::runtime_error([&] {
          std::string msg = file.empty() ? std::string("<text>") : file;
          if (line > 0) msg += ": line " + std::to_string(line);
          return msg + ": " + reason;
      }()),
      sort_(sort),
      file_(std::move(file)),
      line_(line),
      reason_(std::move(reason)) {}

}  // namespace datafiles
