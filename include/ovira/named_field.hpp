// A record's member under the name it is written with: the element of the
// field tables that writers and readers of one record format walk in order.
#pragma once

#include <string_view>
#include <tuple>

namespace ovira_atdb_runtime {

template <class Record, class Value>
struct NamedField {
  std::string_view name;
  Value Record::*member;
};

template <class Record, class Value>
constexpr NamedField<Record, Value> named_field(std::string_view name, Value Record::*member) {
  return {name, member};
}

// Calls visit(field) for every field of the tuple `fields`, in order.
template <class Fields, class Visit>
constexpr void for_each_named_field(const Fields& fields, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, fields);
}

}  // namespace ovira_atdb_runtime
