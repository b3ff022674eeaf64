// LiteralValue: construction, access and equality.
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

#include "datafiles/literal.h"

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

// Each built in place: one move of the content, none of the whole value. The index is the
// alternative's place in Storage.
LiteralValue LiteralValue::text(std::string utf8) {
    static_assert(std::is_same_v<std::variant_alternative_t<1, Storage>, std::string> &&
                  std::is_same_v<std::variant_alternative_t<2, Storage>, std::int64_t> &&
                  std::is_same_v<std::variant_alternative_t<3, Storage>, double> &&
                  std::is_same_v<std::variant_alternative_t<4, Storage>, bool> &&
                  std::is_same_v<std::variant_alternative_t<5, Storage>, List> &&
                  std::is_same_v<std::variant_alternative_t<6, Storage>, Map>);
    return LiteralValue(std::in_place_index<1>, std::move(utf8));
}
LiteralValue LiteralValue::whole(std::int64_t content) {
    return LiteralValue(std::in_place_index<2>, content);
}
LiteralValue LiteralValue::fraction(double content) {
    return LiteralValue(std::in_place_index<3>, content);
}
LiteralValue LiteralValue::truth(bool content) {
    return LiteralValue(std::in_place_index<4>, content);
}
LiteralValue LiteralValue::list(List elements) {
    return LiteralValue(std::in_place_index<5>, std::move(elements));
}
LiteralValue LiteralValue::map(Map entries) {
    return LiteralValue(std::in_place_index<6>, std::move(entries));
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
    if (auto* p = std::get_if<std::int64_t>(&storage_)) return *p;
    wrong_kind(kind(), "a whole number");
}

double LiteralValue::as_fraction() const {
    if (auto* p = std::get_if<double>(&storage_)) return *p;
    wrong_kind(kind(), "a fraction number");
}

bool LiteralValue::as_truth() const {
    if (auto* p = std::get_if<bool>(&storage_)) return *p;
    wrong_kind(kind(), "a truth value");
}

std::size_t LiteralValue::size() const {
    return elements().size();
}

const LiteralValue& LiteralValue::at(std::size_t position) const {
    const List& list = elements();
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

const LiteralValue& LiteralValue::at(const LiteralValue& key) const {
    if (const LiteralValue* value = find(key)) return *value;
    throw AccessError("missing key " + describe_key(key));
}

const LiteralValue& LiteralValue::at(std::string_view text_key) const {
    for (const MapEntry& entry : entries()) {
        if (entry.key.equals_text(text_key)) return entry.value;
    }
    throw AccessError("missing key " + describe_key(LiteralValue::text(std::string(text_key))));
}

bool LiteralValue::equals_text(std::string_view text) const {
    auto* p = std::get_if<std::string>(&storage_);
    return p != nullptr && *p == text;
}

bool operator==(const LiteralValue& a, const LiteralValue& b) {
    return a.storage_ == b.storage_;
}

bool operator==(const MapEntry& a, const MapEntry& b) {
    return a.key == b.key && a.value == b.value;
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
